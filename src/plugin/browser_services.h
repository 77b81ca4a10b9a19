// The module's copy of the browser's function table and one thin forwarder per
// browser service the plug-in uses. The forwarders pass arguments and results
// through unchanged; the table is filled by NP_Initialize before any instance
// exists.
#pragma once

#include "npapi/npapi.h"

namespace nptarvik6::plugin {

NPNetscapeFuncs& BrowserFuncs();

// The NPError with which NP_Initialize refuses the browser's table, or
// NPERR_NO_ERROR when it can be used.
NPError CheckBrowserFuncs(const NPNetscapeFuncs* table);

// Checks and copies the browser's table. On failure the copy is left as it was.
NPError CopyBrowserFuncs(const NPNetscapeFuncs* table);

void* NPN_MemAlloc(uint32_t size);
NPError NPN_GetValue(NPP instance, NPNVariable variable, void* value);
NPIdentifier NPN_GetStringIdentifier(const NPUTF8* name);
bool NPN_IdentifierIsString(NPIdentifier identifier);
NPObject* NPN_CreateObject(NPP npp, NPClass* aClass);
NPObject* NPN_RetainObject(NPObject* object);
void NPN_ReleaseObject(NPObject* object);
bool NPN_Evaluate(NPP npp, NPObject* object, NPString* script, NPVariant* result);
bool NPN_GetProperty(NPP npp, NPObject* object, NPIdentifier name, NPVariant* result);
bool NPN_SetProperty(NPP npp, NPObject* object, NPIdentifier name, const NPVariant* value);
void NPN_ReleaseVariantValue(NPVariant* variant);

}  // namespace nptarvik6::plugin
