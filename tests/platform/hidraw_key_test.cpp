// The hidraw bus through real system calls: virtual keys served as hidraw
// nodes over FUSE by nptarvik6-vhid, whose folder NPTARVIK6_VHID_MOUNT names.
// The devices live in another process, so several processes share them as
// they share a real key.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "device/key_commands.h"
#include "device/key_fixture.h"
#include "device/key_operations.h"
#include "platform/key_bus_cases.h"
#include "platform/linux/flock_device_lock.h"
#include "platform/linux/hidraw_bus.h"
#include "vhid/vhid_files.h"
#include "virtualkey/virtual_key.h"

namespace nptarvik6::platform {
namespace {

using Nodes = HidrawBus::Nodes;
constexpr std::array<uint8_t, 8> kFactoryPassword{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

using testing::NoLock;

class HidrawKey : public ::testing::Test {
 protected:
  void SetUp() override {
    mount_ = vhid_test::MountPath();
    if (mount_.empty() || !std::filesystem::exists(mount_ + "/setup")) {
      GTEST_FAIL() << "no virtual hidraw devices mounted at NPTARVIK6_VHID_MOUNT";
    }
    char pattern[] = "/tmp/nptarvik6-hidraw-lock-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    lock_folder_ = pattern;
  }
  void TearDown() override {
    if (!lock_folder_.empty()) std::filesystem::remove_all(lock_folder_);
  }

  // Replaces the served devices; the setup language of the virtual key.
  void Setup(const std::string& text) {
    ASSERT_TRUE(vhid_test::WriteSetup(mount_, text)) << "setup refused: " << text;
    ClearExchanges();
  }

  void ClearExchanges() { ASSERT_TRUE(vhid_test::ClearExchanges(mount_)); }

  // The exchanges of one kind the server logged, as "<device> <ok|failed> <hex>".
  std::vector<std::string> Exchanges(const std::string& kind) {
    std::istringstream log(vhid_test::ReadExchanges(mount_));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) {
      std::istringstream fields(line);
      std::string device, what, ok, hex;
      fields >> device >> what >> ok >> hex;
      if (what == kind) lines.push_back(device + " " + ok + " " + hex);
    }
    return lines;
  }

  std::string Node(int n) const { return mount_ + "/hidraw" + std::to_string(n); }

  HidrawBus Bus() const { return HidrawBus(mount_, Nodes::kAlsoRegularFilesForTests); }

  std::string mount_;
  std::string lock_folder_;
};

// The report as the transport frames it, as hex: `head` then zeros up to 65.
std::string ReportHex(std::vector<uint8_t> head) {
  head.resize(65, 0);
  std::string hex;
  for (const uint8_t byte : head) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

TEST_F(HidrawKey, DiscoveryCountsKeysOnlyInNumericOrder) {
  // Eleven nodes, so that hidraw10 sorts after hidraw2 only if sorted by
  // number; foreign and unopenable nodes take no index.
  Setup(
      "foreign vendor=046D product=C077\n"
      "key version=10\n"  // hidraw1, unopenable
      "key version=2\n"   // hidraw2
      "foreign vendor=3689 product=0001\n"
      "foreign vendor=0001 product=3689\n"
      "foreign vendor=046D product=C077\n"
      "foreign vendor=046D product=C077\n"
      "foreign vendor=046D product=C077\n"
      "foreign vendor=046D product=C077\n"
      "foreign vendor=046D product=C077\n"
      "key version=7\n"  // hidraw10
      "unopenable 1");
  HidrawBus bus = Bus();
  KeyPath path{};
  ASSERT_TRUE(bus.FindKeyPath(0, path));
  EXPECT_EQ(PathText(path), Node(2));
  ASSERT_TRUE(bus.FindKeyPath(1, path));
  EXPECT_EQ(PathText(path), Node(10));
  EXPECT_FALSE(bus.FindKeyPath(2, path));
  EXPECT_FALSE(bus.FindKeyPath(-1, path));

  int32_t version = 0;
  EXPECT_EQ(device::CmdGetVersion(bus, version, ""), kStatusOk);
  EXPECT_EQ(version, 2);
  EXPECT_EQ(device::CmdGetVersion(bus, version, Node(10)), kStatusOk);
  EXPECT_EQ(version, 7);
  // A foreign node opens but is closed again before any report.
  ClearExchanges();
  EXPECT_EQ(device::CmdGetVersion(bus, version, Node(3)), kStatusNoKey);
  EXPECT_EQ(device::CmdGetVersion(bus, version, Node(1)), kStatusNoKey);
  EXPECT_TRUE(Exchanges("set").empty());
  EXPECT_TRUE(Exchanges("get").empty());
}

TEST_F(HidrawKey, EveryCommandFamilyReachesTheKeyWithItsWireBytes) {
  Setup("key id=11112222:33334444 version=3 extended=4");
  HidrawBus bus = Bus();
  const std::string path = Node(0);
  int32_t version = 0;
  ASSERT_EQ(device::CmdGetVersion(bus, version, path), kStatusOk);
  EXPECT_EQ(version, 3);
  ASSERT_EQ(device::CmdGetVersionEx(bus, version, path), kStatusOk);
  EXPECT_EQ(version, 4);
  uint32_t first = 0, second = 0;
  ASSERT_EQ(device::CmdGetId(bus, first, second, path), kStatusOk);
  EXPECT_EQ(first, 0x11112222u);
  EXPECT_EQ(second, 0x33334444u);

  ClearExchanges();
  ASSERT_EQ(device::CmdWriteValue(bus, 0x12345678, path), kStatusOk);
  EXPECT_EQ(Exchanges("set"),
            std::vector<std::string>{"0 ok " + ReportHex({0x02, 0x03, 0x78, 0x56, 0x34, 0x12})});
  uint32_t answer = 0;
  ASSERT_EQ(device::CmdReadValue(bus, answer, path), kStatusOk);
  virtualkey::VirtualKeyConfig config;
  config.id_first = 0x11112222;
  config.id_second = 0x33334444;
  EXPECT_EQ(answer, virtualkey::VirtualKey(config).ValueAnswer(0x03, 0x12345678));

  const std::array<uint8_t, 8> data{0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7};
  ClearExchanges();
  ASSERT_EQ(device::CmdWriteMemory(bus, data, 300, 8, kFactoryPassword, path), kStatusOk);
  EXPECT_EQ(Exchanges("set"), std::vector<std::string>{
                                  "0 ok " + ReportHex({0x02, 0x11, 0x02, 0x2C, 0x08, 0xFF, 0xFF,
                                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xD0,
                                                       0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7})});
  std::array<uint8_t, 16> read{};
  ASSERT_EQ(device::CmdReadMemory(bus, read, 300, 8, kFactoryPassword, path), kStatusOk);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), read.begin()));
  const std::array<uint8_t, 8> wrong_password{1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(device::CmdReadMemory(bus, read, 300, 8, wrong_password, path), kStatusReadRefused);

  const std::array<uint8_t, 8> half{1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(device::CmdSetCal(bus, half, 0, path), kStatusOk);
  std::array<uint8_t, 8> block{};
  ASSERT_EQ(device::CmdCal(bus, block, block, path), kStatusOk);
  EXPECT_NE(block, (std::array<uint8_t, 8>{}));
  EXPECT_EQ(device::CmdReset(bus, path), kStatusOk);
  // Each command opened and closed the node once.
  EXPECT_EQ(Exchanges("open").size(), Exchanges("close").size());
}

TEST_F(HidrawKey, ReportLengthComesFromTheDescriptor) {
  HidrawBus bus = Bus();
  key_bus_cases::ExpectTheReportLengthFromTheDevice(
      bus, [&](const std::string& text) { Setup(text); }, [&] { return Node(0); });
}

TEST_F(HidrawKey, AKeyRemovedBetweenTwoCallsIsNoKey) {
  HidrawBus bus = Bus();
  key_bus_cases::ExpectARemovedKeyIsNoKey(
      bus, [&](const std::string& text) { Setup(text); }, [&] { return Node(0); });
}

TEST_F(HidrawKey, ASymlinkToAKeyNodeIsNotFollowed) {
  Setup("key");
  const std::string link = lock_folder_ + "/hidraw0";
  ASSERT_EQ(symlink(Node(0).c_str(), link.c_str()), 0);
  HidrawBus bus = Bus();
  int32_t version = 0;
  EXPECT_EQ(device::CmdGetVersion(bus, version, Node(0)), kStatusOk);
  ClearExchanges();
  EXPECT_EQ(device::CmdGetVersion(bus, version, link), kStatusNoKey);
  EXPECT_TRUE(Exchanges("open").empty());
  HidrawBus through_link(lock_folder_, Nodes::kAlsoRegularFilesForTests);
  KeyPath path{};
  EXPECT_FALSE(through_link.FindKeyPath(0, path));
}

// A device whose report is shorter than the buffer fills only its part; the
// rest reads as zero, never as what the buffer held before.
TEST_F(HidrawKey, AShorterAnswerLeavesTheRestZero) {
  Setup("key version=9");
  HidrawBus bus = Bus();
  auto device = bus.Open(Node(0));
  ASSERT_TRUE(device);
  std::array<uint8_t, 65> request{0x02, 0x01};
  ASSERT_TRUE(device->SetFeature(request));
  std::vector<uint8_t> answer(100, 0xEE);
  answer[0] = 0x01;
  ASSERT_TRUE(device->GetFeature(answer));
  EXPECT_EQ(answer[0], 9);
  EXPECT_EQ(answer[64], 0);
  EXPECT_EQ(answer[65], 0);
  EXPECT_EQ(answer[99], 0);
}

// Runs sWriteEx with its own values for `seconds` in a child process and
// exits with the number of answers that were not its own (at most 100).
pid_t StartHammer(const std::string& mount, const std::string& lock_folder, bool locked,
                  uint32_t base, double seconds) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  HidrawBus bus(mount, Nodes::kAlsoRegularFilesForTests);
  FlockDeviceLock flock_lock(lock_folder, "");
  NoLock no_lock;
  const device::KeyContext key{bus, locked ? static_cast<DeviceLock&>(flock_lock) : no_lock};
  const virtualkey::VirtualKey model;  // the default key the server serves
  const std::string path = mount + "/hidraw0";
  int foreign = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (uint32_t value = base; std::chrono::steady_clock::now() < end; ++value) {
    uint32_t answer = 0;
    if (device::sWriteEx(key, value, answer, path) != kStatusOk) _exit(101);
    if (answer != model.ValueAnswer(0x03, value)) ++foreign;
  }
  _exit(std::min(foreign, 100));
}

int WaitForExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(HidrawKey, FourProcessesEachGetTheirOwnAnswersUnderTheLock) {
  Setup("key");
  for (const bool locked : {true, false}) {
    SCOPED_TRACE(locked ? "with the lock" : "without the lock");
    std::vector<pid_t> hammers;
    for (uint32_t i = 0; i < 4; ++i) {
      hammers.push_back(StartHammer(mount_, lock_folder_, locked, (i + 1) << 28, 2.0));
    }
    int foreign = 0;
    for (const pid_t pid : hammers) {
      const int result = WaitForExit(pid);
      ASSERT_GE(result, 0);
      ASSERT_NE(result, 101) << "an exchange failed";
      foreign += result;
    }
    // Without the lock the same traffic mixes answers up, so the check can
    // fail.
    if (locked) {
      EXPECT_EQ(foreign, 0);
    } else {
      EXPECT_GT(foreign, 0);
    }
  }
}

TEST_F(HidrawKey, AHolderKilledWhileHoldingTheLockBlocksNobody) {
  Setup("key");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    FlockDeviceLock lock(lock_folder_, "");
    lock.Acquire();
    const char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  close(ready[1]);
  kill(holder, SIGKILL);
  int status = 0;
  waitpid(holder, &status, 0);
  // A hammer with the lock finishes and gets its own answers.
  const pid_t hammer = StartHammer(mount_, lock_folder_, true, 0x70000000u, 0.3);
  EXPECT_EQ(WaitForExit(hammer), 0);
}

}  // namespace
}  // namespace nptarvik6::platform
