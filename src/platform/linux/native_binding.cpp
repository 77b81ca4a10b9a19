// Linux's lock and code page: the per-user flock lock, which the kernel
// releases when its holder dies, and the Windows code page of the process's
// locale.
#include "platform/linux/flock_device_lock.h"
#include "platform/linux/iconv_code_page.h"
#include "platform/system_binding.h"

namespace nptarvik6::platform {

SystemBinding NativeBinding(HidBus& bus) {
  static FlockDeviceLock lock;
  static IconvCodePage code_page;
  return {bus, lock, code_page};
}

}  // namespace nptarvik6::platform
