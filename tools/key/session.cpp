#include "session.h"

#ifdef _WIN32
#include "platform/win32/semaphore_device_lock.h"
#include "platform/win32/setupapi_hid_bus.h"
#include "platform/win32/win32_code_page.h"
#else
#include "platform/linux/flock_device_lock.h"
#include "platform/linux/hidraw_bus.h"
#include "platform/linux/iconv_code_page.h"
// A test build points the bus at a folder of virtual hidraw nodes served over
// FUSE as regular files; the product reads /dev and opens hidraw devices only.
#ifndef NPTARVIK6_DEVICE_FOLDER
#define NPTARVIK6_DEVICE_FOLDER "/dev"
#endif
#endif

namespace nptarvik6::keytool {

platform::CodePage& SystemCodePage() {
#ifdef _WIN32
  static platform::Win32CodePage code_page;
#else
  static platform::IconvCodePage code_page;
#endif
  return code_page;
}

Session PlatformSession(bool json) {
#ifdef _WIN32
  static platform::SetupApiHidBus bus;
  static platform::SemaphoreDeviceLock lock;
#else
#ifdef NPTARVIK6_NODES_FOR_TESTS
  constexpr auto kNodes = platform::HidrawBus::Nodes::kAlsoRegularFilesForTests;
#else
  constexpr auto kNodes = platform::HidrawBus::Nodes::kHidrawDevicesOnly;
#endif
  static platform::HidrawBus bus(NPTARVIK6_DEVICE_FOLDER, kNodes);
  static platform::FlockDeviceLock lock;
#endif
  return Session{bus, lock, SystemCodePage(), json};
}

// The path of the key the request selects: --path as given, --key by search,
// otherwise the empty path (the first attached key).
Status SelectPath(const Session& session, const Request& request, std::string& path) {
  if (request.key_index) {
    platform::KeyPath found{};
    const Status status = device::FindPort(session.key(), *request.key_index, found);
    if (status != kStatusOk) return status;
    path = platform::PathText(found);
    return kStatusOk;
  }
  path = request.path;
  return kStatusOk;
}

}  // namespace nptarvik6::keytool
