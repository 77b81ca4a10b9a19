// The Windows system: the HID devices found through SetupAPI (or the
// registry), with Windows' lock and code page.
#include "platform/system_binding.h"
#include "platform/win32/setupapi_hid_bus.h"

namespace nptarvik6::platform {

const SystemBinding& BoundSystem() {
  static SetupApiHidBus bus;
  static const SystemBinding system = NativeBinding(bus);
  return system;
}

}  // namespace nptarvik6::platform
