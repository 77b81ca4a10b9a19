// A plug-in shared library loaded the way a browser of this OS loads one: on
// Unix dlopen and the four Unix entry points, on Windows LoadLibraryA and the
// three Windows entry points, each looked up by name.
#pragma once

#include <memory>
#include <string>

#include "npapi/npapi.h"

namespace nptarvik6::headless {

class PluginLibrary {
 public:
  // Unix: RTLD_NOW | RTLD_LOCAL, so an unresolved symbol fails here rather
  // than at the first call, and the plug-in's symbols cannot satisfy anyone
  // else's. Windows: LoadLibraryA. Returns nullptr with `error` set when the
  // file cannot be loaded or lacks NP_Initialize (on Windows also
  // NP_GetEntryPoints); the other entry points may be null.
  static std::unique_ptr<PluginLibrary> Load(const std::string& path, std::string& error);

  // An empty library whose entry points a test fills in by hand.
  PluginLibrary() = default;
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;
  ~PluginLibrary();  // dlclose or FreeLibrary

  // nullptr when absent (or for a hand-filled library).
  void* Symbol(const char* name) const;

  // The Unix form: NP_Initialize fills the plug-in table too. Load sets it on
  // Unix only.
  NP_InitializeUnixFunc initialize = nullptr;
  // The Windows form, used when `initialize` is null: the browser takes the
  // plug-in table from NP_GetEntryPoints, then hands over its own table to
  // NP_Initialize. Load sets them on Windows only.
  NP_GetEntryPointsFunc get_entry_points = nullptr;
  NP_InitializeFunc initialize_browser_table = nullptr;
  NP_ShutdownFunc shutdown = nullptr;
  NP_GetMIMEDescriptionFunc mime_description = nullptr;  // Unix only
  NP_GetValueFunc get_value = nullptr;                   // Unix only

 private:
  void* handle_ = nullptr;
};

}  // namespace nptarvik6::headless
