/*
 * Opens a plug-in file with dlopen and fills a PluginLibrary with its four NPAPI entry points
 * looked up by name. Only NP_Initialize is required. The object owns the handle from the moment it
 * is created, and its destructor closes it.
 */
#include "host/plugin_library.h"

#include <dlfcn.h>

namespace nptarvik6::host {
namespace {

// dlsym hands out object pointers; POSIX guarantees they convert to function
// pointers.
template <typename F>
F FunctionSymbol(void* handle, const char* name) {
  return reinterpret_cast<F>(dlsym(handle, name));
}

}  // namespace

std::unique_ptr<PluginLibrary> PluginLibrary::Load(const std::string& path, std::string& error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    // dlerror can return null, so a message built from the path is used instead.
    error = reason != nullptr ? reason : "dlopen failed: " + path;
    return nullptr;
  }
  auto library = std::make_unique<PluginLibrary>();
  library->handle_ = handle;
  // A symbol dlsym cannot find is stored as null; only a missing NP_Initialize rejects the file.
  library->initialize = FunctionSymbol<NP_InitializeUnixFunc>(handle, "NP_Initialize");
  library->shutdown = FunctionSymbol<NP_ShutdownFunc>(handle, "NP_Shutdown");
  library->mime_description =
      FunctionSymbol<NP_GetMIMEDescriptionFunc>(handle, "NP_GetMIMEDescription");
  library->get_value = FunctionSymbol<NP_GetValueFunc>(handle, "NP_GetValue");
  if (library->initialize == nullptr) {
    error = path + " does not export NP_Initialize";
    return nullptr;  // the destructor closes the handle
  }
  // A successful load leaves `error` empty, whatever the caller had put in it.
  error.clear();
  return library;
}

PluginLibrary::~PluginLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

void* PluginLibrary::Symbol(const char* name) const {
  // A hand-filled library has no handle, so every lookup gives null rather than calling dlsym.
  return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

}  // namespace nptarvik6::host
