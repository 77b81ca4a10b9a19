/*
 * Loads a plug-in library with the platform's loader and looks up its NPAPI entry points by name.
 * Open, FindSymbol and Close wrap LoadLibraryA, GetProcAddress and FreeLibrary on Windows and
 * dlopen, dlsym and dlclose elsewhere, so Load differs per platform only in which entry points it
 * fetches and which it requires. The returned PluginLibrary owns the handle and closes it when
 * destroyed, which also covers Load's failing returns after the handle is stored.
 */
#include "headless_browser/plugin_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace nptarvik6::headless {
namespace {

#if defined(_WIN32)

HMODULE Module(void* handle) { return static_cast<HMODULE>(handle); }

void* FindSymbol(void* handle, const char* name) {
  // FARPROC is a function pointer of its own type; the detour through void*
  // keeps the compiler from calling every later cast a function type mismatch.
  return reinterpret_cast<void*>(GetProcAddress(Module(handle), name));
}

// On failure the error carries GetLastError's numeric code and the path.
void* Open(const std::string& path, std::string& error) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    error = "LoadLibraryA failed with error " + std::to_string(GetLastError()) + ": " + path;
  }
  return module;
}

void Close(void* handle) { FreeLibrary(Module(handle)); }

#else

void* FindSymbol(void* handle, const char* name) { return dlsym(handle, name); }

void* Open(const std::string& path, std::string& error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror is read once, right after the failure, because a later dl call may replace or clear
    // its message; the fallback text covers a null message.
    const char* reason = dlerror();
    error = reason != nullptr ? reason : "dlopen failed: " + path;
  }
  return handle;
}

void Close(void* handle) { dlclose(handle); }

#endif

// Both loaders hand out object pointers; POSIX and Windows guarantee they
// convert to function pointers.
template <typename F>
F FunctionSymbol(void* handle, const char* name) {
  // A name that is not exported gives a null pointer; Load decides which nulls are fatal.
  return reinterpret_cast<F>(FindSymbol(handle, name));
}

}  // namespace

std::unique_ptr<PluginLibrary> PluginLibrary::Load(const std::string& path, std::string& error) {
  void* handle = Open(path, error);
  if (handle == nullptr) return nullptr;
  auto library = std::make_unique<PluginLibrary>();
  // Stored before any check, so returning nullptr below destroys the library and closes the
  // handle.
  library->handle_ = handle;
  library->shutdown = FunctionSymbol<NP_ShutdownFunc>(handle, "NP_Shutdown");
#if defined(_WIN32)
  library->get_entry_points = FunctionSymbol<NP_GetEntryPointsFunc>(handle, "NP_GetEntryPoints");
  library->initialize_browser_table = FunctionSymbol<NP_InitializeFunc>(handle, "NP_Initialize");
  // When both are missing, NP_Initialize is the one named.
  const char* missing = library->initialize_browser_table == nullptr ? "NP_Initialize"
                        : library->get_entry_points == nullptr       ? "NP_GetEntryPoints"
                                                                     : nullptr;
#else
  library->initialize = FunctionSymbol<NP_InitializeUnixFunc>(handle, "NP_Initialize");
  library->mime_description =
      FunctionSymbol<NP_GetMIMEDescriptionFunc>(handle, "NP_GetMIMEDescription");
  library->get_value = FunctionSymbol<NP_GetValueFunc>(handle, "NP_GetValue");
  const char* missing = library->initialize == nullptr ? "NP_Initialize" : nullptr;
#endif
  if (missing != nullptr) {
    error = path + " does not export " + missing;
    return nullptr;  // the destructor closes the handle
  }
  // A success leaves `error` empty even if the caller passed it in filled.
  error.clear();
  return library;
}

PluginLibrary::~PluginLibrary() {
  // A hand-filled library has no handle and nothing to close.
  if (handle_ != nullptr) Close(handle_);
}

void* PluginLibrary::Symbol(const char* name) const {
  // For a hand-filled library every lookup gives nullptr.
  return handle_ != nullptr ? FindSymbol(handle_, name) : nullptr;
}

}  // namespace nptarvik6::headless
