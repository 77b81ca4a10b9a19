/*
 * Checks the value operations, the version and ID queries, ReSet and the key searches FindPort,
 * FindPort_2 and FindPort_3 against virtual keys on a VirtualBus. A value operation sends a
 * command report and then reads the answer with a GetFeature report. The tests compare that answer
 * with what the virtual key computes through ValueAnswer for the same command and value.
 * lock.acquired from the fixture counts lock holds: one per operation and one per search.
 * KeySearches builds a bus that mixes keys with a foreign device and an unopenable key, to test
 * which devices an index counts.
 */
#include <gtest/gtest.h>

#include "key_fixture.h"

namespace nptarvik6::device {
namespace {

using testing::KeyFixture;
using testing::Kind;
using virtualkey::FaultKind;

class SimpleOperations : public KeyFixture {};

TEST_F(SimpleOperations, WriteThenReadGetsTheAnswerToItsOwnValue) {
  using Operation = Status (*)(const KeyContext&, uint32_t, uint32_t&, std::string_view);
  struct Case {
    const char* name;
    Operation run;
    uint8_t command;
  };
  // Each operation must put its own command byte in byte 1 of the first report, and its answer is
  // checked against the key's rule for that command, so two operations that swapped commands would
  // fail.
  const std::vector<Case> cases = {
      {"sWriteEx", sWriteEx, 0x03},
      {"sWrite_2Ex", sWrite_2Ex, 0x04},
      {"sWriteEx_New", sWriteEx_New, 0x0A},
      {"sWrite_2Ex_New", sWrite_2Ex_New, 0x0B},
  };
  for (const Case& c : cases) {
    bus.ClearLog();
    uint32_t answer = 0;
    ASSERT_EQ(c.run(key, 0x3689, answer, ""), kStatusOk) << c.name;
    EXPECT_EQ(answer, bus.WithKey(0, [&](auto& k) { return k.ValueAnswer(c.command, 0x3689); }))
        << c.name;
    const auto reports = bus.Reports();
    ASSERT_EQ(reports.size(), 2u) << c.name;
    EXPECT_EQ(reports[0].bytes[1], c.command) << c.name;
    EXPECT_EQ(reports[1].kind, Kind::kGetFeature) << c.name;
  }
  // One lock hold per operation: four cases, four acquisitions.
  EXPECT_EQ(lock.acquired, 4);
}

TEST_F(SimpleOperations, AFailedWriteIsNotFollowedByARead) {
  bus.InjectFault(0, FaultKind::kSendFails);
  uint32_t answer = 77;
  EXPECT_EQ(sWriteEx(key, 1, answer, ""), kStatusSendFailed);
  // The answer keeps its earlier value 77, and only the failed send is logged, with no fetch after
  // it.
  EXPECT_EQ(answer, 77u);
  EXPECT_EQ(bus.Reports().size(), 1u);
}

TEST_F(SimpleOperations, QueriesAndPlainValues) {
  int32_t version = 0;
  EXPECT_EQ(GetVersion(key, version, ""), kStatusOk);
  EXPECT_EQ(version, 1);
  EXPECT_EQ(GetVersionEx(key, version, ""), kStatusOk);
  uint32_t first = 0, second = 0;
  EXPECT_EQ(GetID(key, first, second, ""), kStatusOk);
  EXPECT_EQ(first, 0x3689A001u);
  EXPECT_EQ(second, 0x00000001u);

  EXPECT_EQ(sWrite_2(key, 42, ""), kStatusOk);
  uint32_t answer = 0;
  EXPECT_EQ(sRead(key, answer, ""), kStatusOk);
  // sRead fetches the answer left pending by sWrite_2, which is command 0x04 applied to 42, so the
  // answer outlives the call that produced it.
  EXPECT_EQ(answer, bus.WithKey(0, [](auto& k) { return k.ValueAnswer(0x04, 42); }));
  // Five calls, five lock holds.
  EXPECT_EQ(lock.acquired, 5);
}

TEST_F(SimpleOperations, ResetChecksTheKeyFirstAndStopsAtARefusal) {
  EXPECT_EQ(ReSet(key, ""), kStatusOk);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 5u);  // version query and four resets
  EXPECT_EQ(sent[0].bytes[1], 0x01);
  for (size_t i = 1; i < 5; ++i) EXPECT_EQ(sent[i].bytes[1], 0x20);

  bus.ClearLog();
  bus.InjectFault(0, FaultKind::kStatusRefused, 2);  // the second reset's answer
  EXPECT_EQ(ReSet(key, ""), kStatusKeyRefused);
  // The version query and the first two resets went out; the third and fourth resets were never
  // sent.
  EXPECT_EQ(Sent().size(), 3u);

  virtualkey::VirtualBus empty;
  empty.EnableLog();
  // With no key on the bus, ReSet returns kStatusNoKey without sending anything, not even the
  // version query.
  EXPECT_EQ(ReSet({empty, lock}, ""), kStatusNoKey);
  EXPECT_TRUE(empty.Reports().empty());
}

TEST_F(SimpleOperations, ResetClearsThePendingAnswerButNotTheMemory) {
  const std::array<uint8_t, 1> byte{0x5A};
  ASSERT_EQ(YWrite(key, byte, 7, 1, "FFFFFFFF", "FFFFFFFF", ""), kStatusOk);
  ASSERT_EQ(sWrite(key, 99, ""), kStatusOk);
  ASSERT_EQ(ReSet(key, ""), kStatusOk);
  uint32_t answer = 1;
  EXPECT_EQ(sRead(key, answer, ""), kStatusOk);
  // The answer pending from sWrite(99) reads as zero after the reset, while memory byte 7 keeps
  // 0x5A.
  EXPECT_EQ(answer, 0u);
  EXPECT_EQ(bus.WithKey(0, [](auto& k) { return k.memory()[7]; }), 0x5A);
}

class KeySearches : public KeyFixture {
 protected:
  KeySearches() {
    // Three keys with their own IDs behind a foreign device and an unopenable key.
    bus.AddForeignDevice(0x1234, 0x3689);
    // The unopenable key and the foreign device sit between the fixture's key and the two new
    // ones, which are told apart by id_second.
    const size_t hidden = bus.AddKey();
    bus.SetOpenable(hidden, false);
    for (uint32_t id = 2; id <= 3; ++id) {
      virtualkey::VirtualKeyConfig config;
      config.id_second = id;
      keys.push_back(bus.AddKey(config));
    }
  }
  uint32_t AnswerOf(size_t device, uint8_t command, uint32_t value) {
    return bus.WithKey(device, [&](auto& k) { return k.ValueAnswer(command, value); });
  }
  std::vector<size_t> keys{0};  // bus indices of the keys that take an index
  // Used by ByAnswerStopsAtTheFirstFailingKey.
  platform::KeyPath path_{};
};

TEST_F(KeySearches, IndicesSkipForeignAndUnopenableDevices) {
  platform::KeyPath path{};
  // Index i resolves to keys[i]; the foreign device and the unopenable key are passed over without
  // using up an index.
  for (int32_t index = 0; index < 3; ++index) {
    EXPECT_EQ(FindPort(key, index, path), kStatusOk);
    EXPECT_EQ(platform::PathText(path), bus.Path(keys[index]));
  }
  EXPECT_EQ(FindPort(key, 3, path), kStatusNoKey);
  EXPECT_EQ(FindPort(key, -1, path), kStatusNoKey);
  EXPECT_EQ(FindPort(key, INT32_MIN, path), kStatusNoKey);
}

TEST_F(KeySearches, PathsThatDoNotFitAreSkipped) {
  // A 260-character path is skipped, so index 1 moves on to the next key; 259 characters still
  // fit.
  bus.SetPath(keys[1], std::string(260, 'p'));
  platform::KeyPath path{};
  EXPECT_EQ(FindPort(key, 1, path), kStatusOk);
  EXPECT_EQ(platform::PathText(path), bus.Path(keys[2]));
  bus.SetPath(keys[1], std::string(259, 'p'));
  EXPECT_EQ(FindPort(key, 1, path), kStatusOk);
  EXPECT_EQ(platform::PathText(path), std::string(259, 'p'));
}

TEST_F(KeySearches, ByAnswerFindsTheKeyThatAnswersAsExpected) {
  platform::KeyPath path{};
  const uint32_t value = 0xABCDEF01;
  // FindPort_2 matches answers to command 0x03 and FindPort_3 answers to 0x0A, so each expected
  // answer is computed with the command of its own search.
  EXPECT_EQ(FindPort_2(key, 0, value, AnswerOf(keys[2], 0x03, value), path), kStatusOk);
  EXPECT_EQ(platform::PathText(path), bus.Path(keys[2]));
  EXPECT_EQ(FindPort_3(key, 0, value, AnswerOf(keys[1], 0x0A, value), path), kStatusOk);
  EXPECT_EQ(platform::PathText(path), bus.Path(keys[1]));
  // Searched under one lock hold however many keys it tries.
  EXPECT_EQ(lock.acquired, 2);

  // From a start index past the key, or with an answer no key gives: not found.
  EXPECT_EQ(FindPort_2(key, 2, value, AnswerOf(keys[1], 0x03, value), path), kStatusNoKey);
  EXPECT_EQ(FindPort_2(key, 0, value, 0, path), kStatusNoKey);
}

TEST_F(KeySearches, ByAnswerStopsAtTheFirstFailingKey) {
  bus.ClearLog();
  // A start index past the keys, or below zero, returns kStatusNoKey without any traffic.
  EXPECT_EQ(FindPort_2(key, 127, 1, 1, path_), kStatusNoKey);
  EXPECT_EQ(FindPort_2(key, -5, 1, 1, path_), kStatusNoKey);
  EXPECT_TRUE(bus.Log().empty());

  // A fetch failure on keys[1] ends the search with kStatusSendFailed before keys[2], which holds
  // the expected answer, is ever contacted.
  bus.InjectFault(keys[1], FaultKind::kFetchFails);
  const uint32_t expected = AnswerOf(keys[2], 0x03, 5);
  EXPECT_EQ(FindPort_2(key, 0, 5, expected, path_), kStatusSendFailed);
  for (const auto& record : bus.Reports()) EXPECT_NE(record.device, keys[2]);
}

}  // namespace
}  // namespace nptarvik6::device
