// nptarvik6-bridge: the native messaging host of the extension, on the system
// the plug-in product runs on (the same bus, the same per-user lock, the same
// code page: the system target it links). It reads no settings, files or
// environment variables besides the locale's, which chooses the code page.
#include "bridge/native_host/serve.h"
#include "platform/system_binding.h"

int main(int argc, char** argv) {
  using namespace nptarvik6;
  const platform::SystemBinding& system = platform::BoundSystem();
  bridge::KeyPort port({system.bus, system.lock}, system.code_page);
  return bridge::RunHost(argc, argv, port);
}
