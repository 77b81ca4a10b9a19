// nptarvik6-bridge-virtual: the same host on a virtual bus, so that the
// extension can be tried and tested without a key. The bus is set up from the
// environment variable NPTARVIK6_VIRTUAL_SETUP in the virtual setup language
// (one factory-new key when it is unset).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bridge/host/serve.h"
#include "virtualkey/virtual_setup.h"
#if defined(_WIN32)
#include "platform/win32/semaphore_device_lock.h"
#include "platform/win32/win32_code_page.h"
#else
#include "platform/linux/flock_device_lock.h"
#include "platform/linux/iconv_code_page.h"
#endif

int main(int argc, char** argv) {
  using namespace nptarvik6;
  virtualkey::VirtualBus bus;
  const char* setup = std::getenv("NPTARVIK6_VIRTUAL_SETUP");
  std::string error;
  if (!virtualkey::ApplySetup(setup != nullptr ? setup : virtualkey::kDefaultSetup, bus, error)) {
    std::fprintf(stderr, "nptarvik6-bridge-virtual: NPTARVIK6_VIRTUAL_SETUP: %s\n", error.c_str());
    return 2;
  }
#if defined(_WIN32)
  platform::SemaphoreDeviceLock lock;
  platform::Win32CodePage code_page;
#else
  platform::FlockDeviceLock lock;
  platform::IconvCodePage code_page;
#endif
  bridge::KeyPort port({bus, lock}, code_page);
  return bridge::RunHost(argc, argv, port);
}
