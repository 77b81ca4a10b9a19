// The lock and code page of a page's WebAssembly core.
#include "platform/system_binding.h"
#include "platform/wasm/single_thread_lock.h"
#include "platform/wasm/western_code_page.h"

namespace nptarvik6::platform {

SystemBinding NativeBinding(HidBus& bus) {
  static SingleThreadLock lock;
  static WesternCodePage code_page;
  return {bus, lock, code_page};
}

}  // namespace nptarvik6::platform
