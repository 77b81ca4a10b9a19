// The Windows bus through its device-list route, the one Windows takes first:
// SetupAPI's list of HID interfaces, CreateFileA on each path and hid.dll's
// attribute, capability and feature report calls, answered by the stand-in
// DLLs beside this program. The same cases as the hidraw bus's on Linux, plus
// the ways a device list ends.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "device/key_commands.h"
#include "device/status.h"
#include "platform/key_bus_cases.h"
#include "platform/win32/setupapi_hid_bus.h"
#include "platform/win32/standin/standin_fixture.h"

namespace nptarvik6::platform {
namespace {

using standin::StandInDevices;

class DeviceListRoute : public StandInDevices {
 protected:
  std::vector<std::string> FoundPaths() { return key_bus_cases::AllPaths(bus_, 64); }

  SetupApiHidBus bus_;  // as the product makes it
};

TEST_F(DeviceListRoute, DiscoveryCountsKeysOnlyInListOrder) {
  Setup(
      "foreign vendor=046D product=C077\n"
      "key version=10\n"  // 1: unopenable
      "key version=2\n"   // 2
      "foreign vendor=3689 product=0001\n"
      "foreign vendor=0001 product=3689\n"
      "key version=7\n"  // 5
      "unopenable 1");
  EXPECT_EQ(FoundPaths(), (std::vector<std::string>{ListedPath(2), ListedPath(5)}));
  KeyPath path{};
  EXPECT_FALSE(bus_.FindKeyPath(-1, path));

  int32_t version = 0;
  EXPECT_EQ(device::CmdGetVersion(bus_, version, ""), kStatusOk);
  EXPECT_EQ(version, 2);
  EXPECT_EQ(device::CmdGetVersion(bus_, version, ListedPath(5)), kStatusOk);
  EXPECT_EQ(version, 7);
  // Neither a foreign device nor an unopenable key is reached by its path.
  for (const size_t device : {0, 1, 3, 4}) {
    EXPECT_EQ(device::CmdGetVersion(bus_, version, ListedPath(device)), kStatusNoKey) << device;
  }
}

TEST_F(DeviceListRoute, ReportLengthComesFromTheCapabilities) {
  key_bus_cases::ExpectTheReportLengthFromTheDevice(
      bus_, [&](const std::string& text) { Setup(text); }, [&] { return ListedPath(0); });
}

TEST_F(DeviceListRoute, AKeyRemovedBetweenTwoCallsIsNoKey) {
  key_bus_cases::ExpectARemovedKeyIsNoKey(
      bus_, [&](const std::string& text) { Setup(text); }, [&] { return ListedPath(0); });
  // Nor are its attributes read through a handle opened before.
  Setup("key");
  auto device = bus_.Open(ListedPath(0));
  ASSERT_TRUE(device);
  Setup("key");
  HidAttributes attributes;
  EXPECT_FALSE(device->GetAttributes(attributes));
}

TEST_F(DeviceListRoute, TheSearchEndsAndSkipsAsTheListSays) {
  struct Case {
    const char* setup;
    std::vector<size_t> found;  // the devices found, by list position
  };
  const Case cases[] = {
      {"key; foreign vendor=046D product=C077; key", {0, 2}},
      // The end may come from a call that succeeds and says so only in the
      // last error.
      {"ends-on-success; key; key", {0, 1}},
      // A member whose details cannot be read ends the search there.
      {"detail-fails 1; key; key; key", {0}},
      {"detail-fails 0; key; key", {}},
      // A path too long for a key path takes no index.
      {"long-path 0; key; key", {1}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    Setup(c.setup);
    std::vector<std::string> expected;
    for (const size_t device : c.found) expected.push_back(ListedPath(device));
    EXPECT_EQ(FoundPaths(), expected);
  }
}

// Where SetupAPI cannot make the list, the registry's record of the HID
// interfaces serves, even for a key that is not plugged in.
TEST_F(DeviceListRoute, WithoutADeviceListTheRegistryServes) {
  const std::string classes = SetupApiHidBus::kDeviceClassesKey;
  const std::string name = "##?#HID#VID_3689&PID_3689#registry&" +
                           std::to_string(GetCurrentProcessId()) +
                           "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (classes + "\\" + name).c_str(), 0, nullptr, 0,
                            KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);

  Setup("key");
  const std::vector<std::string> listed = FoundPaths();
  const std::string listed_path = ListedPath(0);
  Setup("list-fails; key");
  const std::vector<std::string> registered = FoundPaths();
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, (classes + "\\" + name).c_str());

  EXPECT_EQ(listed, std::vector<std::string>{listed_path});
  EXPECT_EQ(registered, std::vector<std::string>{"\\\\?\\" + name.substr(4)});
}

}  // namespace
}  // namespace nptarvik6::platform
