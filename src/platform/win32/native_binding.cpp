// Windows' lock and code page: the named semaphore every process of the logon
// shares, and the system ANSI code page.
#include "platform/system_binding.h"
#include "platform/win32/semaphore_device_lock.h"
#include "platform/win32/win32_code_page.h"

namespace nptarvik6::platform {

SystemBinding NativeBinding(HidBus& bus) {
  static SemaphoreDeviceLock lock;
  static Win32CodePage code_page;
  return {bus, lock, code_page};
}

}  // namespace nptarvik6::platform
