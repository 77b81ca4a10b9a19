// A virtual bus with keys, a lock that checks its own balance, and helpers to
// read the exchange log.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "device/key_operations.h"
#include "virtualkey/virtual_bus.h"

namespace nptarvik6::testing {

// Counts holds; never blocks. Tests that need real exclusion use the OS lock.
class CountingLock : public platform::DeviceLock {
 public:
  Handle Acquire() override {
    ++acquired;
    if (held.exchange(true)) ++nested;
    return 7;
  }
  void Release(Handle handle) override {
    EXPECT_EQ(handle, 7);
    ++released;
    held = false;
  }
  std::atomic<int> acquired{0};
  std::atomic<int> released{0};
  std::atomic<int> nested{0};
  std::atomic<bool> held{false};
};

// A lock that lets everybody in, to show what happens without one.
class NoLock : public platform::DeviceLock {
 public:
  Handle Acquire() override { return kNoHandle; }
  void Release(Handle) override {}
};

using Kind = virtualkey::ExchangeRecord::Kind;

class KeyFixture : public ::testing::Test {
 protected:
  KeyFixture() {
    bus.AddKey();
    bus.EnableLog();
  }

  void TearDown() override {
    // Every path leaves the lock free and every handle closed.
    EXPECT_EQ(lock.acquired, lock.released);
    EXPECT_EQ(lock.nested, 0);
    EXPECT_FALSE(lock.held);
    EXPECT_EQ(bus.OpenHandles(), 0u);
  }

  std::vector<virtualkey::ExchangeRecord> Sent() const {
    std::vector<virtualkey::ExchangeRecord> sent;
    for (const auto& record : bus.Reports()) {
      if (record.kind == Kind::kSetFeature) sent.push_back(record);
    }
    return sent;
  }

  // Bytes of the n-th report sent, from offset 0.
  std::vector<uint8_t> SentBytes(size_t n) const { return Sent().at(n).bytes; }

  virtualkey::VirtualBus bus;
  CountingLock lock;
  device::KeyContext key{bus, lock};
};

// The report as the transport frames it: `head` then zeros up to `length`.
inline std::vector<uint8_t> Report(std::vector<uint8_t> head, size_t length = 65) {
  head.resize(length, 0);
  return head;
}

}  // namespace nptarvik6::testing
