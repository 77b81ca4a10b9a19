// The Linux product: the plug-in bound to the system's hidraw nodes, the
// per-user flock lock and the code page of the process's locale.
#include "plugin/product_binding.h"

#include "platform/linux/flock_device_lock.h"
#include "platform/linux/hidraw_bus.h"
#include "platform/linux/iconv_code_page.h"

// A test build points the bus at a folder of virtual hidraw nodes served over
// FUSE as regular files; the product reads /dev and opens hidraw devices only.
#ifndef NPTARVIK6_DEVICE_FOLDER
#define NPTARVIK6_DEVICE_FOLDER "/dev"
#endif

namespace nptarvik6::plugin {
namespace {

#ifdef NPTARVIK6_NODES_FOR_TESTS
constexpr auto kNodes = platform::HidrawBus::Nodes::kAlsoRegularFilesForTests;
#else
constexpr auto kNodes = platform::HidrawBus::Nodes::kHidrawDevicesOnly;
#endif

}  // namespace

Binding& ProductBinding() {
  static platform::HidrawBus bus(NPTARVIK6_DEVICE_FOLDER, kNodes);
  static platform::FlockDeviceLock lock;
  static platform::IconvCodePage code_page;
  static Binding binding{bus, lock, code_page};
  return binding;
}

}  // namespace nptarvik6::plugin
