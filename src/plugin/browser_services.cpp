/*
 * Keeps the module's copy of the browser's function table and forwards each browser service the
 * plug-in uses through it. CheckBrowserFuncs judges a table by null, version and size;
 * CopyBrowserFuncs runs that check, fills a local table and assigns it whole, so browser_funcs
 * changes only on success. Each forwarder reads the copy at call time, so it must run only after a
 * successful copy.
 */
#include "plugin/browser_services.h"

namespace nptarvik6::plugin {
namespace {

// Value-initialized, so every entry stays null until CopyBrowserFuncs assigns a copy, and entries
// it does not copy stay null afterwards too.
NPNetscapeFuncs browser_funcs{};

// The smallest table we accept: through urlredirectresponse in this build's
// own layout (224 bytes on 32-bit, 448 on 64-bit), so the copy below never
// reads past the browser's table.
constexpr uint16_t kMinimumTableSize = NPNetscapeFuncsSizeThrough(kNPNEntryUrlRedirectResponse);

}  // namespace

NPNetscapeFuncs& BrowserFuncs() { return browser_funcs; }

NPError CheckBrowserFuncs(const NPNetscapeFuncs* table) {
  if (table == nullptr) return NPERR_INVALID_FUNCTABLE_ERROR;
  // Only the major version, the high byte, is checked: 0x001B shifts to 0 and passes, while 0x0100
  // shifts to 1 and is refused; any minor version is accepted.
  if ((table->version >> 8) > 0) return NPERR_INCOMPATIBLE_VERSION_ERROR;
  // Checked after the version, so a table from a newer major version is reported as incompatible
  // even when it is also too small.
  if (table->size < kMinimumTableSize) return NPERR_INVALID_FUNCTABLE_ERROR;
  return NPERR_NO_ERROR;
}

NPError CopyBrowserFuncs(const NPNetscapeFuncs* table) {
  if (const NPError error = CheckBrowserFuncs(table); error != NPERR_NO_ERROR) return error;

  // Entries after setexception are not kept; the Java entries never are.
  NPNetscapeFuncs copy{};
  // The size and version are the browser's own, not this copy's; every entry read below lies
  // before urlredirectresponse, inside the size checked above.
  copy.size = table->size;
  copy.version = table->version;
  copy.geturl = table->geturl;
  copy.posturl = table->posturl;
  copy.requestread = table->requestread;
  copy.newstream = table->newstream;
  copy.write = table->write;
  copy.destroystream = table->destroystream;
  copy.status = table->status;
  copy.uagent = table->uagent;
  copy.memalloc = table->memalloc;
  copy.memfree = table->memfree;
  copy.memflush = table->memflush;
  copy.reloadplugins = table->reloadplugins;
  copy.getJavaEnv = nullptr;
  copy.getJavaPeer = nullptr;
  copy.geturlnotify = table->geturlnotify;
  copy.posturlnotify = table->posturlnotify;
  copy.getvalue = table->getvalue;
  copy.setvalue = table->setvalue;
  copy.invalidaterect = table->invalidaterect;
  copy.invalidateregion = table->invalidateregion;
  copy.forceredraw = table->forceredraw;
  copy.getstringidentifier = table->getstringidentifier;
  copy.getstringidentifiers = table->getstringidentifiers;
  copy.getintidentifier = table->getintidentifier;
  copy.identifierisstring = table->identifierisstring;
  copy.utf8fromidentifier = table->utf8fromidentifier;
  copy.intfromidentifier = table->intfromidentifier;
  copy.createobject = table->createobject;
  copy.retainobject = table->retainobject;
  copy.releaseobject = table->releaseobject;
  copy.invoke = table->invoke;
  copy.invokeDefault = table->invokeDefault;
  copy.evaluate = table->evaluate;
  copy.getproperty = table->getproperty;
  copy.setproperty = table->setproperty;
  copy.removeproperty = table->removeproperty;
  copy.hasproperty = table->hasproperty;
  copy.hasmethod = table->hasmethod;
  copy.releasevariantvalue = table->releasevariantvalue;
  copy.setexception = table->setexception;
  // The whole table is replaced, so a later successful call overwrites every entry, the size and
  // the version of the earlier one.
  browser_funcs = copy;
  return NPERR_NO_ERROR;
}

// Memory from here comes from the browser's allocator, not from malloc or new.
void* NPN_MemAlloc(uint32_t size) { return browser_funcs.memalloc(size); }

NPError NPN_GetValue(NPP instance, NPNVariable variable, void* value) {
  return browser_funcs.getvalue(instance, variable, value);
}

NPIdentifier NPN_GetStringIdentifier(const NPUTF8* name) {
  return browser_funcs.getstringidentifier(name);
}

bool NPN_IdentifierIsString(NPIdentifier identifier) {
  return browser_funcs.identifierisstring(identifier);
}

NPObject* NPN_CreateObject(NPP npp, NPClass* aClass) {
  return browser_funcs.createobject(npp, aClass);
}

NPObject* NPN_RetainObject(NPObject* object) { return browser_funcs.retainobject(object); }

void NPN_ReleaseObject(NPObject* object) { browser_funcs.releaseobject(object); }

bool NPN_Evaluate(NPP npp, NPObject* object, NPString* script, NPVariant* result) {
  return browser_funcs.evaluate(npp, object, script, result);
}

bool NPN_GetProperty(NPP npp, NPObject* object, NPIdentifier name, NPVariant* result) {
  return browser_funcs.getproperty(npp, object, name, result);
}

bool NPN_SetProperty(NPP npp, NPObject* object, NPIdentifier name, const NPVariant* value) {
  return browser_funcs.setproperty(npp, object, name, value);
}

void NPN_ReleaseVariantValue(NPVariant* variant) { browser_funcs.releasevariantvalue(variant); }

}  // namespace nptarvik6::plugin
