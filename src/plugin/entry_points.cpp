// The functions a browser looks up by name. Nothing else is exported.
#include "npapi/npapi.h"
#include "plugin/browser_services.h"
#include "plugin/plugin_hooks.h"

#if defined(_WIN32)
#define NPTARVIK6_EXPORT
#else
// Outside Windows these symbols are marked visible to the dynamic loader; on Windows the macro
// adds nothing.
#define NPTARVIK6_EXPORT __attribute__((visibility("default")))
#endif

namespace {
// In the browser's type:suffixes:description form: one MIME type, the suffix bic and a
// description.
constexpr const char* kMimeDescription = "application/nptarvik6-plugin:bic:nptarvik6";
}

extern "C" {

#if defined(_WIN32)

NPTARVIK6_EXPORT NPError NPTARVIK6_ENTRY_CALL NP_GetEntryPoints(NPPluginFuncs* plugin_funcs) {
  return nptarvik6::plugin::FillPluginFuncs(plugin_funcs);
}

NPTARVIK6_EXPORT NPError NPTARVIK6_ENTRY_CALL NP_Initialize(NPNetscapeFuncs* browser_funcs) {
  return nptarvik6::plugin::CopyBrowserFuncs(browser_funcs);
}

#else

// The browser table is checked before the plug-in table, so its error is reported first; a null
// plug-in table returns before anything is copied.
NPTARVIK6_EXPORT NPError NP_Initialize(NPNetscapeFuncs* browser_funcs,
                                       NPPluginFuncs* plugin_funcs) {
  if (const NPError error = nptarvik6::plugin::CheckBrowserFuncs(browser_funcs);
      error != NPERR_NO_ERROR) {
    return error;
  }
  if (plugin_funcs == nullptr) return NPERR_INVALID_FUNCTABLE_ERROR;
  // Its result is not needed: the same check has just passed.
  nptarvik6::plugin::CopyBrowserFuncs(browser_funcs);
  return nptarvik6::plugin::FillPluginFuncs(plugin_funcs);
}

NPTARVIK6_EXPORT const char* NP_GetMIMEDescription() { return kMimeDescription; }

// The instance is ignored; the strings handed out are the plug-in's constants, which the caller
// only reads.
NPTARVIK6_EXPORT NPError NP_GetValue(void*, NPPVariable variable, void* value) {
  if (value == nullptr) return NPERR_INVALID_PARAM;
  switch (variable) {
    case NPPVpluginNameString:
      *static_cast<const char**>(value) = nptarvik6::plugin::kPluginName;
      return NPERR_NO_ERROR;
    case NPPVpluginDescriptionString:
      *static_cast<const char**>(value) = nptarvik6::plugin::kPluginDescription;
      return NPERR_NO_ERROR;
    default:
      return NPERR_INVALID_PARAM;
  }
}

#endif

// Nothing to tear down: the copied browser table stays as it is.
NPTARVIK6_EXPORT NPError NPTARVIK6_ENTRY_CALL NP_Shutdown() { return NPERR_NO_ERROR; }

}  // extern "C"
