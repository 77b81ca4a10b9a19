// Cases every bus that reaches keys through its operating system passes the
// same way: the hidraw bus on Linux and the Windows bus's device-list route.
// Each takes the bus, a function that replaces the devices from a setup text
// (the virtual bus's language) and one that gives the first device's path.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "device/key_commands.h"
#include "device/status.h"
#include "platform/hid_bus.h"

namespace nptarvik6::platform::key_bus_cases {

// Every path the bus finds, index by index, until the first it does not;
// `limit` guards against a search that never ends.
inline std::vector<std::string> AllPaths(HidBus& bus, int32_t limit = 400) {
  std::vector<std::string> paths;
  for (int32_t index = 0; index < limit; ++index) {
    KeyPath path{};
    if (!bus.FindKeyPath(index, path)) break;
    paths.emplace_back(PathText(path));
  }
  return paths;
}

template <typename Setup, typename FirstPath>
void ExpectTheReportLengthFromTheDevice(HidBus& bus, Setup setup, FirstPath first_path) {
  struct Case {
    int report_length;
    Status version_status;
  };
  // 22 carries every request; 2 only the one-byte ones; 1 none.
  for (const Case c : {Case{65, kStatusOk}, Case{22, kStatusOk}, Case{512, kStatusOk},
                       Case{2, kStatusOk}, Case{1, kStatusSendFailed}}) {
    SCOPED_TRACE(c.report_length);
    setup("key report=" + std::to_string(c.report_length));
    auto device = bus.Open(first_path());
    ASSERT_TRUE(device);
    EXPECT_EQ(device->FeatureReportLength(), static_cast<size_t>(c.report_length));
    device.reset();
    int32_t version = 0;
    EXPECT_EQ(device::CmdGetVersion(bus, version, first_path()), c.version_status);
  }
}

template <typename Setup, typename FirstPath>
void ExpectARemovedKeyIsNoKey(HidBus& bus, Setup setup, FirstPath first_path) {
  setup("key");
  KeyPath path{};
  ASSERT_TRUE(bus.FindKeyPath(0, path));
  const std::string found(PathText(path));
  int32_t version = 0;
  ASSERT_EQ(device::CmdGetVersion(bus, version, found), kStatusOk);
  setup("foreign vendor=046D product=C077");
  EXPECT_EQ(device::CmdGetVersion(bus, version, found), kStatusNoKey);
  EXPECT_EQ(device::CmdGetVersion(bus, version, ""), kStatusNoKey);
  setup("");
  EXPECT_EQ(device::CmdGetVersion(bus, version, found), kStatusNoKey);

  // A handle open while its device goes away fails its exchanges, no more.
  setup("key");
  auto device = bus.Open(first_path());
  ASSERT_TRUE(device);
  setup("key");
  std::array<uint8_t, 65> report{0x02, 0x01};
  EXPECT_FALSE(device->SetFeature(report));
  EXPECT_FALSE(device->GetFeature(report));
  EXPECT_EQ(device->FeatureReportLength(), 0u);
}

}  // namespace nptarvik6::platform::key_bus_cases
