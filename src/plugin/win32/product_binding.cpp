// The Windows product: the plug-in bound to the system's HID devices found
// through SetupAPI (or the registry), the named semaphore every process of the
// logon shares, and the system ANSI code page.
#include "plugin/product_binding.h"

#include "platform/win32/semaphore_device_lock.h"
#include "platform/win32/setupapi_hid_bus.h"
#include "platform/win32/win32_code_page.h"

namespace nptarvik6::plugin {

Binding& ProductBinding() {
  static platform::SetupApiHidBus bus;
  static platform::SemaphoreDeviceLock lock;
  static platform::Win32CodePage code_page;
  static Binding binding{bus, lock, code_page};
  return binding;
}

}  // namespace nptarvik6::plugin
