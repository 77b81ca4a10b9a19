/*
 * Tests the key commands against a virtual bus. They cover each request's bytes on the wire, how
 * answers are decoded, the memory bounds that are refused before any key is touched, the status
 * each fault maps to, and how device paths are resolved. The second group drives the transport
 * directly: reports are framed at the key's feature report length, and commands that do not fit
 * are refused. Most tests use the fixture's bus, which holds one key with logging on. Its teardown
 * checks that the counting lock is balanced and every handle is closed, so each command must
 * release both on every path.
 */
#include "device/key_commands.h"

#include <gtest/gtest.h>

#include <functional>

#include "device/transport.h"
#include "key_fixture.h"

namespace nptarvik6::device {
namespace {

using testing::KeyFixture;
using testing::Kind;
using testing::Report;
using virtualkey::FaultKind;

// Password the default virtual key accepts. The wire-layout cases show its eight bytes copied
// verbatim after the address and length.
constexpr std::array<uint8_t, 8> kFactoryPassword{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Any other password is turned down by the key. A read then reports kStatusReadRefused, while a
// write reports kStatusKeyRefused.
constexpr std::array<uint8_t, 8> kWrongPassword{1, 2, 3, 4, 5, 6, 7, 8};

class KeyCommands : public KeyFixture {};

// An empty path makes each command find the first key itself. Each request must go out as exactly
// one set-feature report, padded with zeros to the default 65 bytes.
TEST_F(KeyCommands, RequestsGoOutWithTheirWireLayout) {
  const std::array<uint8_t, 8> block{0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7};
  const std::array<uint8_t, 8> data{0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7};
  const std::array<uint8_t, 8> half{0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7};
  int32_t version = 0;
  uint32_t first = 0, second = 0;
  std::array<uint8_t, 16> read{};
  std::array<uint8_t, 8> out{};
  struct Case {
    const char* name;
    std::function<Status()> run;
    std::vector<uint8_t> head;
  };
  // Heads start 0x02 then the command byte. Values go out least significant byte first, so
  // 0x12345678 is sent as 78 56 34 12. SetCal puts the half index before the eight bytes. Memory
  // commands put the address in two bytes: 300 (0x012C) is expected as 0x02 0x2C and 2040 (0x07F8)
  // as 0x0E 0xF8. The length byte and password follow, and writes add the data after them.
  const std::vector<Case> cases = {
      {"GetVersion", [&] { return CmdGetVersion(bus, version, ""); }, {0x02, 0x01}},
      {"GetVersionEx", [&] { return CmdGetVersionEx(bus, version, ""); }, {0x02, 0x05}},
      {"GetId", [&] { return CmdGetId(bus, first, second, ""); }, {0x02, 0x02}},
      {"WriteValue",
       [&] { return CmdWriteValue(bus, 0x12345678, ""); },
       {0x02, 0x03, 0x78, 0x56, 0x34, 0x12}},
      {"WriteValue2",
       [&] { return CmdWriteValue2(bus, 0x12345678, ""); },
       {0x02, 0x04, 0x78, 0x56, 0x34, 0x12}},
      {"WriteValueNew",
       [&] { return CmdWriteValueNew(bus, 0x12345678, ""); },
       {0x02, 0x0A, 0x78, 0x56, 0x34, 0x12}},
      {"WriteValue2New",
       [&] { return CmdWriteValue2New(bus, 0x12345678, ""); },
       {0x02, 0x0B, 0x78, 0x56, 0x34, 0x12}},
      {"Cal",
       [&] { return CmdCal(bus, block, out, ""); },
       {0x02, 0x08, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7}},
      {"CalNew",
       [&] { return CmdCalNew(bus, block, out, ""); },
       {0x02, 0x0C, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7}},
      {"SetCal",
       [&] { return CmdSetCal(bus, half, 1, ""); },
       {0x02, 0x09, 0x01, 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7}},
      {"SetCalNew",
       [&] { return CmdSetCalNew(bus, half, 0, ""); },
       {0x02, 0x0D, 0x00, 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7}},
      {"ReadMemory",
       [&] { return CmdReadMemory(bus, read, 300, 16, kFactoryPassword, ""); },
       {0x02, 0x10, 0x02, 0x2C, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"WriteMemory",
       [&] { return CmdWriteMemory(bus, data, 2040, 8, kFactoryPassword, ""); },
       {0x02, 0x11, 0x0E, 0xF8, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7}},
      {"Reset", [&] { return CmdReset(bus, ""); }, {0x02, 0x20}},
  };
  // The log is cleared per case, so open, send, fetch and close are counted for that command
  // alone.
  for (const Case& c : cases) {
    bus.ClearLog();
    EXPECT_EQ(c.run(), kStatusOk) << c.name;
    const auto log = bus.Log();
    // At least open, one exchange and close. The bounds check also stops the front and back reads
    // below from touching an empty log.
    ASSERT_GE(log.size(), 3u) << c.name;
    EXPECT_EQ(log.front().kind, Kind::kOpen) << c.name;
    EXPECT_EQ(log.back().kind, Kind::kClose) << c.name;
    ASSERT_EQ(Sent().size(), 1u) << c.name;
    // Report pads the head with zeros to 65, so bytes past the payload must also be zero.
    EXPECT_EQ(SentBytes(0), Report(c.head)) << c.name;
  }
}

// A value write only sends and a read only fetches. The key therefore keeps the last written value
// between two separate commands.
TEST_F(KeyCommands, ValueCommandsFetchNothingAndReadValueOnlyFetches) {
  ASSERT_EQ(CmdWriteValue(bus, 5, ""), kStatusOk);
  auto reports = bus.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].kind, Kind::kSetFeature);

  bus.ClearLog();
  uint32_t answer = 0;
  ASSERT_EQ(CmdReadValue(bus, answer, ""), kStatusOk);
  reports = bus.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].kind, Kind::kGetFeature);
  // 0x03 is WriteValue's command byte from the wire table. The answer depends on both the command
  // used and the value written.
  EXPECT_EQ(answer, bus.WithKey(0, [](auto& k) { return k.ValueAnswer(0x03, 5); }));
}

// A key with set version and ID fields is added next to the fixture's own. Its path is passed
// explicitly so it is the one addressed.
TEST_F(KeyCommands, AnswersAreDecodedInTheirByteOrders) {
  virtualkey::VirtualKeyConfig config;
  config.version = 7;
  config.extended_version = 0xFE;
  config.id_first = 0x01020304;
  config.id_second = 0x05060708;
  const size_t device = bus.AddKey(config);
  const std::string path = bus.Path(device);

  int32_t version = 0;
  EXPECT_EQ(CmdGetVersion(bus, version, path), kStatusOk);
  EXPECT_EQ(version, 7);
  EXPECT_EQ(CmdGetVersionEx(bus, version, path), kStatusOk);
  EXPECT_EQ(version, 0xFE);  // an unsigned byte, never negative
  uint32_t first = 0, second = 0;
  // Both ID words must come back exactly as configured, each as an unsigned 32-bit number.
  EXPECT_EQ(CmdGetId(bus, first, second, path), kStatusOk);
  EXPECT_EQ(first, 0x01020304u);
  EXPECT_EQ(second, 0x05060708u);

  // The key answers 0x78 0x56 0x34 0x12 at offsets 0 to 3: read least
  // significant byte first.
  const uint32_t value = 0xCAFE;
  // 0x0B is WriteValue2New's command byte. The expected answer is computed by the key model before
  // the write.
  const uint32_t expected =
      bus.WithKey(device, [&](auto& k) { return k.ValueAnswer(0x0B, value); });
  ASSERT_EQ(CmdWriteValue2New(bus, value, path), kStatusOk);
  uint32_t answer = 0;
  ASSERT_EQ(CmdReadValue(bus, answer, path), kStatusOk);
  EXPECT_EQ(answer, expected);
  // The last log record is ReadValue's fetch. Its raw bytes show the byte order the command
  // decodes.
  const auto fetched = bus.Reports().back().bytes;
  EXPECT_EQ(fetched[0], expected & 0xFF);
  EXPECT_EQ(fetched[3], expected >> 24);
}

// The length, not the buffer size, bounds the copy. Bytes 4 and 5 of the six-byte buffer must keep
// their 0xEE.
TEST_F(KeyCommands, MemoryReadCopiesOnlyTheRequestedBytes) {
  bus.WithKey(0, [](auto& k) {
    for (int i = 0; i < 4; ++i) k.memory()[100 + i] = static_cast<uint8_t>(0xA1 + i);
    return 0;
  });
  std::array<uint8_t, 6> data{};
  data.fill(0xEE);
  ASSERT_EQ(CmdReadMemory(bus, data, 100, 4, kFactoryPassword, ""), kStatusOk);
  EXPECT_EQ(data, (std::array<uint8_t, 6>{0xA1, 0xA2, 0xA3, 0xA4, 0xEE, 0xEE}));
}

// Reads are capped at 16 bytes and writes at 8. Reads stop earlier in memory than writes do.
// 2016+15 ends at 2030 and passes, 2016+16 reaches 2031 and is past the end, and an address of
// 2032 is refused outright. Writes may reach 2047, as 2040+8 does.
TEST_F(KeyCommands, MemoryBoundsAreCheckedBeforeAnyKeyAccess) {
  std::array<uint8_t, 17> data{};
  struct Case {
    const char* name;
    std::function<Status()> run;
    Status expected;
  };
  const std::vector<Case> cases = {
      {"read 2016+15", [&] { return CmdReadMemory(bus, data, 2016, 15, kFactoryPassword, ""); },
       kStatusOk},
      {"read 2016+16", [&] { return CmdReadMemory(bus, data, 2016, 16, kFactoryPassword, ""); },
       kStatusReadPastEnd},
      {"read at 2032", [&] { return CmdReadMemory(bus, data, 2032, 1, kFactoryPassword, ""); },
       kStatusAddressOutOfRange},
      {"read at -1", [&] { return CmdReadMemory(bus, data, -1, 1, kFactoryPassword, ""); },
       kStatusAddressOutOfRange},
      {"read 17", [&] { return CmdReadMemory(bus, data, 0, 17, kFactoryPassword, ""); },
       kStatusLengthTooLarge},
      {"write 2040+8", [&] { return CmdWriteMemory(bus, data, 2040, 8, kFactoryPassword, ""); },
       kStatusOk},
      {"write 2045+8", [&] { return CmdWriteMemory(bus, data, 2045, 8, kFactoryPassword, ""); },
       kStatusAddressOutOfRange},
      // The length is looked at before the address.
      {"write 9 at -5", [&] { return CmdWriteMemory(bus, data, -5, 9, kFactoryPassword, ""); },
       kStatusLengthTooLarge},
      {"write at -1", [&] { return CmdWriteMemory(bus, data, -1, 1, kFactoryPassword, ""); },
       kStatusAddressOutOfRange},
      // The command lets a byte at 2048 through; the key itself refuses it.
      {"write at 2048", [&] { return CmdWriteMemory(bus, data, 2048, 1, kFactoryPassword, ""); },
       kStatusKeyRefused},
  };
  for (const Case& c : cases) {
    bus.ClearLog();
    EXPECT_EQ(c.run(), c.expected) << c.name;
    const bool sent = !bus.Reports().empty();
    // Only kStatusOk and kStatusKeyRefused reach the key. Every other status must be decided
    // before any report is sent.
    EXPECT_EQ(sent, c.expected == kStatusOk || c.expected == kStatusKeyRefused) << c.name;
  }
  // A bad address is reported even with no key attached.
  virtualkey::VirtualBus empty;
  // With no key at all, the bad address still wins over kStatusNoKey. A valid address then gets
  // kStatusNoKey, so bounds are checked before the key is looked up.
  EXPECT_EQ(CmdReadMemory(empty, data, 2032, 1, kFactoryPassword, ""), kStatusAddressOutOfRange);
  EXPECT_EQ(CmdReadMemory(empty, data, 0, 1, kFactoryPassword, ""), kStatusNoKey);
}

// Both transport failures of the version and value commands map to kStatusSendFailed. In the
// memory, key-half and reset commands a failed fetch maps to kStatusFetchFailed. A key that turns
// down a read gives kStatusReadRefused, and any other refusal gives kStatusKeyRefused.
TEST_F(KeyCommands, EveryFailureHasItsStatus) {
  std::array<uint8_t, 8> data{};
  std::array<uint8_t, 8> block{};
  int32_t version = 0;
  uint32_t value = 0;
  struct Case {
    const char* name;
    std::optional<FaultKind> fault;
    std::function<Status()> run;
    Status expected;
  };
  const std::vector<Case> cases = {
      {"read with the wrong password",
       {},
       [&] { return CmdReadMemory(bus, data, 0, 8, kWrongPassword, ""); },
       kStatusReadRefused},
      {"write with the wrong password",
       {},
       [&] { return CmdWriteMemory(bus, data, 0, 8, kWrongPassword, ""); },
       kStatusKeyRefused},
      {"key half index 2", {}, [&] { return CmdSetCal(bus, data, 2, ""); }, kStatusKeyRefused},
      {"reset refused", FaultKind::kStatusRefused, [&] { return CmdReset(bus, ""); },
       kStatusKeyRefused},
      {"calculation not acknowledged", FaultKind::kWrongAcknowledge,
       [&] { return CmdCal(bus, block, block, ""); }, kStatusBadAcknowledge},
      {"version send fails", FaultKind::kSendFails, [&] { return CmdGetVersion(bus, version, ""); },
       kStatusSendFailed},
      {"version fetch fails", FaultKind::kFetchFails,
       [&] { return CmdGetVersion(bus, version, ""); }, kStatusSendFailed},
      {"read value fetch fails", FaultKind::kFetchFails,
       [&] { return CmdReadValue(bus, value, ""); }, kStatusSendFailed},
      {"value send fails", FaultKind::kSendFails, [&] { return CmdWriteValue(bus, 1, ""); },
       kStatusSendFailed},
      {"memory read fetch fails", FaultKind::kFetchFails,
       [&] { return CmdReadMemory(bus, data, 0, 8, kFactoryPassword, ""); }, kStatusFetchFailed},
      {"memory read refused", FaultKind::kStatusRefused,
       [&] { return CmdReadMemory(bus, data, 0, 8, kFactoryPassword, ""); }, kStatusReadRefused},
      {"memory write fetch fails", FaultKind::kFetchFails,
       [&] { return CmdWriteMemory(bus, data, 0, 8, kFactoryPassword, ""); }, kStatusFetchFailed},
      {"key half fetch fails", FaultKind::kFetchFails,
       [&] { return CmdSetCalNew(bus, data, 0, ""); }, kStatusFetchFailed},
      {"reset fetch fails", FaultKind::kFetchFails, [&] { return CmdReset(bus, ""); },
       kStatusFetchFailed},
  };
  for (const Case& c : cases) {
    // Cases without a fault fail on their arguments alone: a wrong password, or key half index 2.
    if (c.fault) bus.InjectFault(0, *c.fault);
    EXPECT_EQ(c.run(), c.expected) << c.name;
  }
}

// Refused reads copy nothing into the buffer. A calculation whose acknowledge is wrong still
// overwrites its output, here the same array as its input.
TEST_F(KeyCommands, ARefusedReadCopiesNothingACalculationAnswerArrives) {
  std::array<uint8_t, 8> data{};
  data.fill(0xEE);
  EXPECT_EQ(CmdReadMemory(bus, data, 0, 8, kWrongPassword, ""), kStatusReadRefused);
  EXPECT_EQ(data[0], 0xEE);

  std::array<uint8_t, 8> block{1, 2, 3, 4, 5, 6, 7, 8};
  const auto original = block;
  bus.InjectFault(0, FaultKind::kWrongAcknowledge);
  EXPECT_EQ(CmdCal(bus, block, block, ""), kStatusBadAcknowledge);
  EXPECT_NE(block, original);
}

// A foreign device, another foreign vendor and product pair, a key that cannot be opened, a system
// file and a 300-character path must each give kStatusNoKey. In every case nothing may be sent.
TEST_F(KeyCommands, PathsThatAreNotTheKeyAreNeverTalkedTo) {
  const size_t foreign = bus.AddForeignDevice(0x046D, 0xC077);
  const size_t same_vendor = bus.AddForeignDevice(0x3689, 0x0001);
  const size_t locked_away = bus.AddKey();
  bus.SetOpenable(locked_away, false);
  int32_t version = 0;
  for (const std::string& path : {bus.Path(foreign), bus.Path(same_vendor), bus.Path(locked_away),
                                  std::string("/etc/passwd"), std::string(300, 'x')}) {
    bus.ClearLog();
    EXPECT_EQ(CmdGetVersion(bus, version, path), kStatusNoKey) << path;
    EXPECT_TRUE(bus.Reports().empty()) << path;
  }
}

// With no path, each call looks the key up again, so a bus without keys fails every command with
// kStatusNoKey.
TEST_F(KeyCommands, AnEmptyPathIsResolvedAfreshEveryTime) {
  virtualkey::VirtualBus empty;
  int32_t version = 0;
  EXPECT_EQ(CmdGetVersion(empty, version, ""), kStatusNoKey);
  EXPECT_EQ(CmdReset(empty, ""), kStatusNoKey);

  // Behind a foreign device the first key is still the first key.
  virtualkey::VirtualBus mixed;
  mixed.EnableLog();
  mixed.AddForeignDevice(1, 2);
  virtualkey::VirtualKeyConfig config;
  config.version = 9;
  mixed.AddKey(config);
  EXPECT_EQ(CmdGetVersion(mixed, version, ""), kStatusOk);
  EXPECT_EQ(version, 9);
  // The foreign device sits at index 0 and the key at 1. The request must reach device 1, so
  // enumeration skips non-keys instead of taking the first device.
  EXPECT_EQ(mixed.Reports().front().device, 1u);
}

// Shares KeyFixture for its teardown checks. Most of its tests build their own bus so each key can
// have its own report length.
class Transport : public KeyFixture {};

TEST_F(Transport, ReportsGoOutAtTheDevicesFullReportLength) {
  // 512 is the largest report the buffer frames; a longer or zero length is
  // unusable and nothing is sent.
  for (const size_t report_length : {size_t{22}, size_t{65}, size_t{512}, size_t{513}, size_t{0}}) {
    // A fresh bus per length, so one key's report length never affects another case.
    virtualkey::VirtualBus local;
    virtualkey::VirtualKeyConfig config;
    config.feature_report_length = report_length;
    local.AddKey(config);
    local.EnableLog();
    std::array<uint8_t, 16> data{};
    const Status status = CmdReadMemory(local, data, 0, 4, kFactoryPassword, "");
    // kReportBufferSize is the transport's buffer; a length of 0 or above it fails as a send and
    // writes no log record.
    if (report_length == 0 || report_length > kReportBufferSize) {
      EXPECT_EQ(status, kStatusSendFailed) << report_length;
      EXPECT_TRUE(local.Reports().empty());
      continue;
    }
    EXPECT_EQ(status, kStatusOk);
    // The report is as long as the key declares. At 22 the 13-byte head is padded to 22 bytes, not
    // 65.
    EXPECT_EQ(local.Reports().at(0).bytes,
              Report({0x02, 0x10, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                     report_length));
  }
}

// A key whose feature reports are shorter than a command's request or answer
// gets nothing of that command: a request or answer cut to the report would
// store or return wrong data as success.
TEST_F(Transport, CommandsThatDoNotFitTheReportFailBeforeAnythingIsSent) {
  // Each case's byte counts are checked across several report lengths. A command either fits fully
  // and stores or returns correct data, or fails before sending.
  const std::array<uint8_t, 8> half{0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7};
  const std::array<uint8_t, 8> data{0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7};
  struct Case {
    const char* name;
    size_t request_needs;  // report length, report ID included
    size_t answer_needs;   // 0: nothing is fetched
    Status fetch_failure;
    // Runs the command and checks that what it returned or stored is right.
    std::function<Status(virtualkey::VirtualBus&)> run_and_check;
  };
  // Expected status comes from the needs. At length 14, ReadMemory16's request fits but its
  // 17-byte answer does not, so kStatusFetchFailed. WriteMemory8 needs 22, so kStatusSendFailed.
  // At 9, Cal's 10-byte request fails as a send while GetId's 8-byte answer fits.
  const std::vector<Case> cases = {
      {"GetVersion", 2, 1, kStatusSendFailed,
       [](virtualkey::VirtualBus& bus) {
         int32_t version = 0;
         const Status status = CmdGetVersion(bus, version, "");
         if (status == kStatusOk) {
           EXPECT_EQ(version, 1);
         }
         return status;
       }},
      {"GetId", 2, 8, kStatusSendFailed,
       [](virtualkey::VirtualBus& bus) {
         uint32_t first = 0, second = 0;
         const Status status = CmdGetId(bus, first, second, "");
         if (status == kStatusOk) {
           EXPECT_EQ(first, 0x3689A001u);
           EXPECT_EQ(second, 0x00000001u);
         }
         return status;
       }},
      {"WriteValue", 6, 0, kStatusSendFailed,
       [](virtualkey::VirtualBus& bus) { return CmdWriteValue(bus, 0x12345678, ""); }},
      {"ReadValue", 0, 5, kStatusSendFailed,
       [](virtualkey::VirtualBus& bus) {
         uint32_t answer = 0;
         return CmdReadValue(bus, answer, "");
       }},
      {"Cal", 10, 9, kStatusSendFailed,
       [](virtualkey::VirtualBus& bus) {
         std::array<uint8_t, 8> block{1, 2, 3, 4, 5, 6, 7, 8};
         return CmdCal(bus, block, block, "");
       }},
      {"SetCal", 12, 2, kStatusFetchFailed,
       [&half](virtualkey::VirtualBus& bus) {
         const Status status = CmdSetCal(bus, half, 1, "");
         if (status == kStatusOk) {
           bus.WithKey(0, [&half](virtualkey::VirtualKey& key) {
             EXPECT_TRUE(std::equal(half.begin(), half.end(), key.calculation_key(0).begin()));
           });
         }
         return status;
       }},
      {"ReadMemory16", 14, 17, kStatusFetchFailed,
       [](virtualkey::VirtualBus& bus) {
         bus.WithKey(0, [](virtualkey::VirtualKey& key) {
           for (size_t i = 0; i < 16; ++i) key.memory()[100 + i] = static_cast<uint8_t>(i + 1);
         });
         std::array<uint8_t, 16> read{};
         const Status status = CmdReadMemory(bus, read, 100, 16, kFactoryPassword, "");
         if (status == kStatusOk) {
           EXPECT_EQ(read[15], 16);
         }
         return status;
       }},
      {"WriteMemory8", 22, 2, kStatusFetchFailed,
       [&data](virtualkey::VirtualBus& bus) {
         const Status status = CmdWriteMemory(bus, data, 200, 8, kFactoryPassword, "");
         if (status == kStatusOk) {
           bus.WithKey(0, [&data](virtualkey::VirtualKey& key) {
             EXPECT_TRUE(std::equal(data.begin(), data.end(), key.memory().begin() + 200));
           });
         }
         return status;
       }},
      {"WriteMemory3", 17, 2, kStatusFetchFailed,
       [&data](virtualkey::VirtualBus& bus) {
         return CmdWriteMemory(bus, data, 200, 3, kFactoryPassword, "");
       }},
      {"Reset", 2, 2, kStatusFetchFailed,
       [](virtualkey::VirtualBus& bus) { return CmdReset(bus, ""); }},
  };
  // Lengths sit on both sides of the case needs, so each boundary is hit from below and at its
  // exact value. Examples are 21 against 22 for WriteMemory8, and 14 for ReadMemory16's request.
  for (const size_t report_length : {1, 9, 14, 21, 22, 65, 512}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << " at report length " << report_length);
      virtualkey::VirtualBus local;
      virtualkey::VirtualKeyConfig config;
      config.feature_report_length = report_length;
      local.AddKey(config);
      local.EnableLog();
      Status expected = kStatusOk;
      // Request is judged first: a length too short for both gives kStatusSendFailed, not the
      // case's fetch failure.
      if (report_length < c.request_needs) {
        expected = kStatusSendFailed;
      } else if (report_length < c.answer_needs) {
        expected = c.fetch_failure;
      }
      EXPECT_EQ(c.run_and_check(local), expected);
      // Even commands whose request would fit leave no log record when their answer does not. The
      // whole exchange is judged up front.
      if (expected != kStatusOk) {
        EXPECT_TRUE(local.Reports().empty());
      }
      // Every outcome, including early refusals, must close the handle it opened.
      EXPECT_EQ(local.OpenHandles(), 0u);
    }
  }
}

TEST_F(Transport, ImageOffsetZeroNeverReachesTheKey) {
  virtualkey::VirtualKeyConfig config;
  config.extended_version = 0x07;
  const size_t key_index = bus.AddKey(config);
  // The device is opened by hand; teardown still expects no open handles, so this handle must be
  // released when `device` goes out of scope.
  auto device = bus.Open(bus.Path(key_index));
  ASSERT_TRUE(device);
  const std::array<uint8_t, 2> image{0xAA, 0x05};
  // The image's first byte, 0xAA, never reaches the key. The report goes out with 0x02 at offset 0
  // and 0x05 after it.
  ASSERT_TRUE(SetFeatureReport(*device, image, 1));
  EXPECT_EQ(SentBytes(0), Report({0x02, 0x05}));

  // A failed fetch leaves the caller's area alone.
  bus.InjectFault(key_index, FaultKind::kFetchFails);
  std::array<uint8_t, 4> answer{9, 9, 9, 9};
  // A failed fetch returns false and leaves all four caller bytes at 9.
  EXPECT_FALSE(GetFeatureReport(*device, answer, 4));
  EXPECT_EQ(answer, (std::array<uint8_t, 4>{9, 9, 9, 9}));
  // The byte at offset 0 comes back as the key put it, not as the report ID.
  EXPECT_TRUE(GetFeatureReport(*device, answer, 1));
  // Only offset 0 is copied, and it holds the key's extended version 0x07. The other three bytes
  // stay 9.
  EXPECT_EQ(answer, (std::array<uint8_t, 4>{0x07, 9, 9, 9}));
}

}  // namespace
}  // namespace nptarvik6::device
