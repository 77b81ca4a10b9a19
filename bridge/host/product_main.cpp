// nptarvik6-bridge: the native messaging host of the extension, bound to the
// system's keys exactly as the plug-in product is (the same bus, the same
// per-user lock, the same code page). It reads no settings, files or
// environment variables besides the locale's, which chooses the code page.
#include "bridge/host/serve.h"
#if defined(_WIN32)
#include "platform/win32/semaphore_device_lock.h"
#include "platform/win32/setupapi_hid_bus.h"
#include "platform/win32/win32_code_page.h"
#else
#include "platform/linux/flock_device_lock.h"
#include "platform/linux/hidraw_bus.h"
#include "platform/linux/iconv_code_page.h"
#endif

int main(int argc, char** argv) {
  using namespace nptarvik6;
#if defined(_WIN32)
  platform::SetupApiHidBus bus;
  platform::SemaphoreDeviceLock lock;
  platform::Win32CodePage code_page;
#else
  platform::HidrawBus bus("/dev", platform::HidrawBus::Nodes::kHidrawDevicesOnly);
  platform::FlockDeviceLock lock;
  platform::IconvCodePage code_page;
#endif
  bridge::KeyPort port({bus, lock}, code_page);
  return bridge::RunHost(argc, argv, port);
}
