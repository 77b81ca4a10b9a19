// A plug-in shared library loaded the way a Unix browser loads one: dlopen, then
// the four entry points looked up by name.
#pragma once

#include <memory>
#include <string>

#include "npapi/npapi.h"

namespace nptarvik6::host {

class PluginLibrary {
 public:
  // RTLD_NOW | RTLD_LOCAL, so an unresolved symbol fails here rather than at the
  // first call, and the plug-in's symbols cannot satisfy anyone else's. Returns
  // nullptr with `error` set when the file cannot be loaded or lacks
  // NP_Initialize; the other entry points may be null.
  static std::unique_ptr<PluginLibrary> Load(const std::string& path, std::string& error);

  // An empty library whose entry points a test fills in by hand.
  PluginLibrary() = default;
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;
  ~PluginLibrary();  // dlclose

  // nullptr when absent (or for a hand-filled library).
  void* Symbol(const char* name) const;

  NP_InitializeUnixFunc initialize = nullptr;
  NP_ShutdownFunc shutdown = nullptr;
  NP_GetMIMEDescriptionFunc mime_description = nullptr;
  NP_GetValueFunc get_value = nullptr;

 private:
  void* handle_ = nullptr;
};

}  // namespace nptarvik6::host
