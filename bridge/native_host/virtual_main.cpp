// nptarvik6-bridge-virtual: the same host on the virtual system, so that the
// extension can be tried and tested without a key. The bus is set up from the
// environment variable NPTARVIK6_VIRTUAL_SETUP in the virtual setup language
// (one factory-new key when it is unset).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bridge/native_host/serve.h"
#include "platform/system_binding.h"
#include "virtualkey/virtual_setup.h"
#include "virtualkey/virtual_system.h"

int main(int argc, char** argv) {
  using namespace nptarvik6;
  const char* setup = std::getenv("NPTARVIK6_VIRTUAL_SETUP");
  std::string error;
  if (!virtualkey::ApplySetup(setup != nullptr ? setup : virtualkey::kDefaultSetup,
                              virtualkey::BoundVirtualBus(), error)) {
    std::fprintf(stderr, "nptarvik6-bridge-virtual: NPTARVIK6_VIRTUAL_SETUP: %s\n", error.c_str());
    return 2;
  }
  const platform::SystemBinding& system = platform::BoundSystem();
  bridge::KeyPort port({system.bus, system.lock}, system.code_page);
  return bridge::RunHost(argc, argv, port);
}
