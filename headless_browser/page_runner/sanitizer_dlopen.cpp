// Built only with the sanitizers. The engine opens plug-ins with RTLD_DEEPBIND,
// which the sanitizer runtime refuses by ending the process. By then the runner
// has loaded the plug-in itself, so the engine's open only finds that module
// again and the flag would change nothing: it is dropped here. A definition in
// the program comes before the runtime's own dlopen, which it then calls.
#include <dlfcn.h>

extern "C" __attribute__((visibility("default"))) void* dlopen(const char* file, int mode) {
  using Open = void* (*)(const char*, int);
  static const Open next = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
  return next(file, mode & ~RTLD_DEEPBIND);
}
