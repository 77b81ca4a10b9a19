// The Linux system: the hidraw nodes of /dev, with Linux's lock and code page.
#include "platform/linux/hidraw_bus.h"
#include "platform/system_binding.h"

// A test build (nptarvik6_add_linux_system) points the bus at a folder of
// virtual hidraw nodes served over FUSE as regular files; the product reads
// /dev and opens hidraw devices only.
#ifndef NPTARVIK6_DEVICE_FOLDER
#define NPTARVIK6_DEVICE_FOLDER "/dev"
#endif

namespace nptarvik6::platform {
namespace {

#ifdef NPTARVIK6_NODES_FOR_TESTS
constexpr auto kNodes = HidrawBus::Nodes::kAlsoRegularFilesForTests;
#else
constexpr auto kNodes = HidrawBus::Nodes::kHidrawDevicesOnly;
#endif

}  // namespace

const SystemBinding& BoundSystem() {
  static HidrawBus bus(NPTARVIK6_DEVICE_FOLDER, kNodes);
  static const SystemBinding system = NativeBinding(bus);
  return system;
}

}  // namespace nptarvik6::platform
