/*
 * Drives the memory commands YWrite, YRead, YWriteString and YReadString, and the password
 * setters, against the one virtual key KeyFixture provides. It checks how each transfer is cut
 * into requests by decoding the logged reports with Pieces. Each case clears the bus log first, so
 * Sent() and Reports() hold only the requests of the call under test. The tables compare piece
 * lists, status codes and whether anything reached the bus. Some tests then read the virtual key's
 * memory back through bus.WithKey to see where bytes landed.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <utility>

#include "key_fixture.h"

namespace nptarvik6::device {
namespace {

using testing::KeyFixture;
using virtualkey::FaultKind;

// Passed as both password halves wherever a test sets none of its own; PasswordsGuardTheMemory
// shows the key stops accepting it for writes once SetWritePassword replaces it.
constexpr std::string_view kFactory = "FFFFFFFF";

// (address, length) of each memory request sent.
std::vector<std::pair<int, int>> Pieces(const std::vector<virtualkey::ExchangeRecord>& sent) {
  std::vector<std::pair<int, int>> pieces;
  for (const auto& record : sent) {
    // The address's high part is byte 2 halved, its low bit dropped, and its low part is byte 3;
    // byte 4 is the length. For example, bytes 14, 0xE8 and 8 decode to (7 << 8) | 232 = 2024 with
    // length 8.
    pieces.emplace_back((record.bytes[2] / 2) << 8 | record.bytes[3], record.bytes[4]);
  }
  return pieces;
}

class MemoryOperations : public KeyFixture {
 protected:
  // Source byte i holds i + 1, wrapping at 256 because the elements are uint8_t, so a value found
  // in memory tells which area offset it came from: value 30 came from offset 29.
  MemoryOperations() { std::iota(source.begin(), source.end(), uint8_t{1}); }
  std::array<uint8_t, 2048> source{};
  std::array<uint8_t, 2048> destination{};
};

TEST_F(MemoryOperations, WritesAreSplitAtEightBytesAndSixteenByteBoundaries) {
  struct Case {
    int32_t address, length;
    std::vector<std::pair<int, int>> pieces;
  };
  // Pieces never exceed eight bytes and never cross a multiple of 16. So 3+30 becomes 3..10, then
  // 11..15 (stopping at 16), then 16..23, 24..31 and a single byte at 32. A zero length sends
  // nothing.
  const std::vector<Case> cases = {
      {3, 30, {{3, 8}, {11, 5}, {16, 8}, {24, 8}, {32, 1}}},
      {16, 8, {{16, 8}}},
      {15, 2, {{15, 1}, {16, 1}}},
      {0, 16, {{0, 8}, {8, 8}}},
      {2024, 8, {{2024, 8}}},
      {2031, 1, {{2031, 1}}},
      {0, 0, {}},
  };
  for (const Case& c : cases) {
    bus.ClearLog();
    EXPECT_EQ(YWrite(key, source, c.address, c.length, kFactory, kFactory, ""), kStatusOk)
        << c.address << "+" << c.length;
    EXPECT_EQ(Pieces(Sent()), c.pieces) << c.address << "+" << c.length;
  }
  // Byte i of the area goes to address + i.
  const auto memory = bus.WithKey(
      0, [](auto& k) { return std::vector<uint8_t>(k.memory().begin(), k.memory().end()); });
  EXPECT_EQ(memory[32], 30);  // the last byte of the 3+30 write
  // 2024+8 stores source[0] = 1 at 2024. The later 2031+1 write then overwrites 2031, which held
  // source[7] = 8, with source[0] = 1, so the order of the cases matters here.
  EXPECT_EQ(memory[2024], 1);
  EXPECT_EQ(memory[2031], 1);
}

TEST_F(MemoryOperations, ReadsAreSplitAtSixteenBytesUnaligned) {
  struct Case {
    int32_t address, length;
    std::vector<std::pair<int, int>> pieces;
  };
  // Reads take up to 16 bytes per request from wherever they start, with no alignment: 5+40 gives
  // 16, 16 and the remaining 8, and 2015+16 stays one request.
  const std::vector<Case> cases = {
      {5, 40, {{5, 16}, {21, 16}, {37, 8}}},
      {0, 16, {{0, 16}}},
      {0, 0, {}},
      {2015, 16, {{2015, 16}}},
  };
  for (const Case& c : cases) {
    bus.ClearLog();
    EXPECT_EQ(YRead(key, destination, c.address, c.length, kFactory, kFactory, ""), kStatusOk);
    EXPECT_EQ(Pieces(Sent()), c.pieces) << c.address << "+" << c.length;
  }
}

TEST_F(MemoryOperations, RangeChecksAndWhatTheCommandsRefuse) {
  std::array<uint8_t, 64> text_area{};
  struct Case {
    const char* name;
    std::function<Status()> run;
    Status expected;
    bool sends;
  };
  // Thirty-one and thirty-two characters; written from 2000 they end at 2031 and 2032, the first
  // accepted and the second refused as too long.
  const std::string text_to_2031(2031 - 2000, 'x');
  const std::string text_to_2032(2032 - 2000, 'x');
  // Only the YWriteString ending at 2031 sends anything; every other case, including the OK ones
  // with zero or negative lengths, returns before any traffic. The 2147483647 length would
  // overflow int32 when added to address 10, and it is refused as too long rather than wrapped.
  const std::vector<Case> cases = {
      {"YWrite 2024+9", [&] { return YWrite(key, source, 2024, 9, kFactory, kFactory, ""); },
       kStatusAddressOutOfRange, false},
      {"YWrite at 32768", [&] { return YWrite(key, source, 32768, 1, kFactory, kFactory, ""); },
       kStatusAddressOutOfRange, false},
      {"YRead 2032+8 passes, the command refuses",
       [&] { return YRead(key, destination, 2032, 8, kFactory, kFactory, ""); },
       kStatusAddressOutOfRange, false},
      {"YRead 2020+16 runs past the readable area",
       [&] { return YRead(key, destination, 2020, 16, kFactory, kFactory, ""); },
       kStatusReadPastEnd, false},
      {"YRead 2033+8", [&] { return YRead(key, destination, 2033, 8, kFactory, kFactory, ""); },
       kStatusAddressOutOfRange, false},
      // Addresses and lengths travel in 16-bit fields; what does not fit them
      // is refused, never narrowed to another place or size.
      {"YWrite at 65536+100", [&] { return YWrite(key, source, 65636, 8, kFactory, kFactory, ""); },
       kStatusAddressOutOfRange, false},
      {"YWrite of 65536+8 bytes",
       [&] { return YWrite(key, source, 0, 65544, kFactory, kFactory, ""); },
       kStatusAddressOutOfRange, false},
      {"YWrite of 40000 bytes, negative in 16 bits",
       [&] { return YWrite(key, source, 0, 40000, kFactory, kFactory, ""); },
       kStatusAddressOutOfRange, false},
      {"YWrite of -3 bytes", [&] { return YWrite(key, source, 5, -3, kFactory, kFactory, ""); },
       kStatusAddressOutOfRange, false},
      {"YRead at 65536+5",
       [&] { return YRead(key, destination, 65541, 1, kFactory, kFactory, ""); },
       kStatusAddressOutOfRange, false},
      {"YRead of -1 bytes", [&] { return YRead(key, destination, 0, -1, kFactory, kFactory, ""); },
       kStatusAddressOutOfRange, false},
      {"YWriteString at 65536+300",
       [&] { return YWriteString(key, "HELLO", 65836, kFactory, kFactory, ""); },
       kStatusAddressOutOfRange, false},
      {"YReadString at 65536+300",
       [&] { return YReadString(key, text_area, 65836, 5, kFactory, kFactory, ""); },
       kStatusAddressOutOfRange, false},
      {"YReadString with a negative length",
       [&] { return YReadString(key, text_area, 10, -5, kFactory, kFactory, ""); }, kStatusOk,
       false},
      {"YWriteString ending at 2031",
       [&] { return YWriteString(key, text_to_2031, 2000, kFactory, kFactory, ""); }, kStatusOk,
       true},
      {"YWriteString ending at 2032",
       [&] { return YWriteString(key, text_to_2032, 2000, kFactory, kFactory, ""); },
       kStatusTextTooLong, false},
      {"negative address wins over too long",
       [&] { return YWriteString(key, text_to_2032, -1, kFactory, kFactory, ""); },
       kStatusAddressOutOfRange, false},
      {"YReadString negative address",
       [&] { return YReadString(key, text_area, 40000, 4000, kFactory, kFactory, ""); },
       kStatusAddressOutOfRange, false},
      {"YReadString ending at 2032",
       [&] { return YReadString(key, text_area, 2000, 32, kFactory, kFactory, ""); },
       kStatusTextTooLong, false},
      {"YReadString with a length that would wrap",
       [&] { return YReadString(key, text_area, 10, 2147483647, kFactory, kFactory, ""); },
       kStatusTextTooLong, false},
      {"YReadString of nothing",
       [&] { return YReadString(key, text_area, 10, 0, kFactory, kFactory, ""); }, kStatusOk,
       false},
      {"YReadString into an area too small",
       [&] { return YReadString(key, text_area, 0, 65, kFactory, kFactory, ""); },
       kStatusTextTooLong, false},
  };
  // A non-empty report log after the call is what counts as having sent.
  for (const Case& c : cases) {
    bus.ClearLog();
    EXPECT_EQ(c.run(), c.expected) << c.name;
    EXPECT_EQ(!bus.Reports().empty(), c.sends) << c.name;
  }
}

TEST_F(MemoryOperations, TextsRoundTripWithoutTerminator) {
  ASSERT_EQ(YWriteString(key, "hello, key", 100, kFactory, kFactory, ""), kStatusOk);
  // One byte longer than the text and zero-filled; YReadString writes no terminator, so the spare
  // last byte is what ends the C string built below.
  std::array<uint8_t, 11> area{};
  ASSERT_EQ(YReadString(key, area, 100, 10, kFactory, kFactory, ""), kStatusOk);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(area.data())), "hello, key");
  const uint8_t after = bus.WithKey(0, [](auto& k) { return k.memory()[110]; });
  EXPECT_EQ(after, 0);  // no terminator was written
}

TEST_F(MemoryOperations, PasswordsGuardTheMemory) {
  // Set a new write password, then a new read password with it.
  ASSERT_EQ(SetWritePassword(key, kFactory, kFactory, "01234567", "89ABCDEF", ""), kStatusOk);
  // Changing the write password is a single eight-byte memory request at 2040.
  EXPECT_EQ(Pieces(Sent()), (std::vector<std::pair<int, int>>{{2040, 8}}));
  EXPECT_EQ(YWrite(key, source, 0, 8, kFactory, kFactory, ""), kStatusKeyRefused);
  // The password set as 89ABCDEF is accepted in lowercase, so the hex text is matched without
  // regard to case.
  EXPECT_EQ(YWrite(key, source, 0, 8, "01234567", "89abcdef", ""), kStatusOk);

  bus.ClearLog();
  // The change of read password is authorized by the new write password and lands in one request
  // at 2032.
  ASSERT_EQ(SetReadPassword(key, "01234567", "89ABCDEF", "1", "2", ""), kStatusOk);
  EXPECT_EQ(Pieces(Sent()), (std::vector<std::pair<int, int>>{{2032, 8}}));
  EXPECT_EQ(YRead(key, destination, 0, 8, kFactory, kFactory, ""), kStatusReadRefused);
  // "00000001" and "1" open the same password. destination[7] is 8, from source[7] written to 0..7
  // above.
  EXPECT_EQ(YRead(key, destination, 0, 8, "00000001", "2", ""), kStatusOk);
  EXPECT_EQ(destination[7], 8);

  // The new password travels in the data field, the old one in the password field.
  const auto bytes = SentBytes(0);
  // Bytes 5 to 12 carry 01234567 and 89ABCDEF as four bytes each. Bytes 13 to 20 carry the short
  // texts 1 and 2, padded to 00 00 00 01 and 00 00 00 02.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 5, bytes.begin() + 13),
            (std::vector<uint8_t>{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 13, bytes.begin() + 21),
            (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 2}));

  // A failed password write leaves the lock free (checked by the fixture).
  EXPECT_EQ(SetReadPassword(key, "0", "0", "1", "2", ""), kStatusKeyRefused);
}

TEST_F(MemoryOperations, AFailingPieceStopsTheTransferAndKeepsWhatWasDone) {
  // YWrite 3+30 sends five pieces; YRead 5+40 three. Fail each in turn.
  for (int failing = 0; failing < 5; ++failing) {
    for (FaultKind fault : {FaultKind::kSendFails, FaultKind::kFetchFails}) {
      KeyFixture::bus.ClearLog();
      // The fault hits the request at position failing, counting from 0, so exactly failing + 1
      // requests go out before the call stops with the status matching the fault.
      bus.InjectFault(0, fault, failing);
      const Status expected =
          fault == FaultKind::kSendFails ? kStatusSendFailed : kStatusFetchFailed;
      EXPECT_EQ(YWrite(key, source, 3, 30, kFactory, kFactory, ""), expected) << failing;
      EXPECT_EQ(Sent().size(), static_cast<size_t>(failing + 1)) << failing;
    }
  }
  for (int failing = 0; failing < 3; ++failing) {
    bus.ClearLog();
    destination.fill(0xEE);
    // Pieces land in the area in 16-byte steps from offset 0, so piece i starts at destination[16
    // * i]. 0xEE marks bytes that no piece filled.
    bus.InjectFault(0, FaultKind::kStatusRefused, failing);
    EXPECT_EQ(YRead(key, destination, 5, 40, kFactory, kFactory, ""), kStatusReadRefused);
    EXPECT_EQ(Sent().size(), static_cast<size_t>(failing + 1));
    // Pieces read before the failure stay in the area; the failed one is not copied.
    EXPECT_EQ(destination[16 * failing], 0xEE);
    if (failing > 0) {
      EXPECT_NE(destination[0], 0xEE);
    }
  }
}

}  // namespace
}  // namespace nptarvik6::device
