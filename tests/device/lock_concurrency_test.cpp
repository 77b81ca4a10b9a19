// Two users of one key, each with its own lock handles, as two browser
// processes would be.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "device/key_operations.h"
#include "key_fixture.h"
#include "platform/linux/flock_device_lock.h"
#include "virtualkey/virtual_bus.h"

namespace nptarvik6::device {
namespace {

using testing::NoLock;

// Runs sWriteEx from two threads and counts the answers that were not the
// answer to the thread's own value.
int CountForeignAnswers(virtualkey::VirtualBus& bus, platform::DeviceLock& first_lock,
                        platform::DeviceLock& second_lock, int rounds) {
  std::atomic<int> foreign{0};
  auto user = [&](platform::DeviceLock& lock, uint32_t base) {
    const KeyContext key{bus, lock};
    for (int round = 0; round < rounds; ++round) {
      const uint32_t value = base + static_cast<uint32_t>(round);
      uint32_t answer = 0;
      ASSERT_EQ(sWriteEx(key, value, answer, ""), kStatusOk);
      const uint32_t own = bus.WithKey(0, [&](auto& k) { return k.ValueAnswer(0x03, value); });
      if (answer != own) ++foreign;
    }
  };
  std::thread first(user, std::ref(first_lock), 0x10000000u);
  std::thread second(user, std::ref(second_lock), 0x20000000u);
  first.join();
  second.join();
  return foreign;
}

class LockConcurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    directory =
        std::filesystem::temp_directory_path() / ("nptarvik6-lock-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    bus.AddKey();
    // Widens the window between a value command and its read-back.
    bus.SetReportPause(std::chrono::microseconds(200));
  }
  void TearDown() override { std::filesystem::remove_all(directory); }

  std::filesystem::path directory;
  virtualkey::VirtualBus bus;
};

TEST_F(LockConcurrency, EachUserGetsTheAnswerToItsOwnValue) {
  platform::FlockDeviceLock first(directory.string());
  platform::FlockDeviceLock second(directory.string());
  EXPECT_EQ(CountForeignAnswers(bus, first, second, 300), 0);
}

TEST_F(LockConcurrency, WithoutTheLockAnswersGetMixedUp) {
  // Shows that the check above can fail: the same traffic unserialized.
  NoLock first, second;
  EXPECT_GT(CountForeignAnswers(bus, first, second, 300), 0);
}

}  // namespace
}  // namespace nptarvik6::device
