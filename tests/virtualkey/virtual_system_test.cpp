// The virtual system (nptarvik6_system_virtual) of the virtual plug-in and the
// virtual bridge host: one virtual bus for the whole process, starting with a
// factory-new key, locked and converted as the operating system's products
// are.
#include "virtualkey/virtual_system.h"

#include <gtest/gtest.h>

#include <string>

#include "device/key_commands.h"
#include "platform/system_binding.h"
#include "virtualkey/virtual_setup.h"
#if defined(_WIN32)
#include "platform/win32/semaphore_device_lock.h"
#include "platform/win32/win32_code_page.h"
#else
#include "platform/linux/flock_device_lock.h"
#include "platform/linux/iconv_code_page.h"
#endif

namespace nptarvik6::virtualkey {
namespace {

#if defined(_WIN32)
using NativeLock = platform::SemaphoreDeviceLock;
using NativeCodePage = platform::Win32CodePage;
#else
using NativeLock = platform::FlockDeviceLock;
using NativeCodePage = platform::IconvCodePage;
#endif

// How many keys a search over the system's bus finds.
int KeysFound(const platform::SystemBinding& system) {
  int found = 0;
  platform::KeyPath path{};
  while (found < 8 && system.bus.FindKeyPath(found, path)) ++found;
  return found;
}

// First in this file: under Wine every case runs in one process, in order.
TEST(VirtualSystem, StartsWithOneFactoryNewKey) {
  const platform::SystemBinding& system = platform::BoundSystem();
  EXPECT_EQ(&system.bus, &BoundVirtualBus());
  EXPECT_EQ(BoundVirtualBus().device_count(), 1u);
  EXPECT_EQ(KeysFound(system), 1);
  platform::KeyPath path{};
  ASSERT_TRUE(system.bus.FindKeyPath(0, path));
  int32_t version = 0;
  EXPECT_EQ(device::CmdGetVersion(system.bus, version, platform::PathText(path)), kStatusOk);
  EXPECT_EQ(version, 1);
}

TEST(VirtualSystem, UsesTheNativeLockAndCodePage) {
  const platform::SystemBinding& system = platform::BoundSystem();
  EXPECT_EQ(&platform::BoundSystem(), &system);
  EXPECT_NE(dynamic_cast<NativeLock*>(&system.lock), nullptr);
  EXPECT_NE(dynamic_cast<NativeCodePage*>(&system.code_page), nullptr);
  VirtualBus other_bus;
  const platform::SystemBinding native = platform::NativeBinding(other_bus);
  EXPECT_EQ(&native.lock, &system.lock);
  EXPECT_EQ(&native.code_page, &system.code_page);
}

// What the embedder sets up (the virtual plug-in's configure function, the
// virtual host's environment variable) is what the system's users find.
TEST(VirtualSystem, SetupsReachTheSystemsUsers) {
  const platform::SystemBinding& system = platform::BoundSystem();
  struct Case {
    const char* setup;
    int keys;
  };
  const Case cases[] = {
      {"key;key", 2},
      {"foreign vendor=046D product=C077;key", 1},
      {"foreign vendor=046D product=C077", 0},
      {"key;unopenable 0;key;key", 2},
      {kDefaultSetup.data(), 1},  // last: later cases in this process start as the first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    std::string error;
    ASSERT_TRUE(ApplySetup(c.setup, BoundVirtualBus(), error)) << error;
    EXPECT_EQ(KeysFound(system), c.keys);
  }
}

}  // namespace
}  // namespace nptarvik6::virtualkey
