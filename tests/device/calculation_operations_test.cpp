/*
 * Tests the calculation-key commands through KeyFixture's virtual key: loading a key in two
 * halves, transforming one block, and EncString, which encrypts a text block by block on the key.
 * Results are checked against the software codecs, the reports the fixture logs, the key's stored
 * slot and the count of lock holds.
 */
#include <gtest/gtest.h>

#include "codec/hex.h"
#include "codec/tea.h"
#include "key_fixture.h"

namespace nptarvik6::device {
namespace {

using testing::KeyFixture;
using virtualkey::FaultKind;

// The software decryption of an EncString result: whole blocks from offset 0,
// a plain tail, the text ending at its first zero byte.
std::string DecryptHex(const std::string& hex, const std::string& key_text) {
  // One byte beyond the digit pairs stays zero, so the string built at the end always finds a
  // terminator, even when no decrypted byte is zero.
  std::vector<uint8_t> bytes(hex.size() / 2 + 1, 0);
  const size_t count = hex.size() / 2;
  // An odd last digit is cut off before conversion, so it never becomes a byte.
  codec::HexToBytes(std::string_view(hex).substr(0, 2 * count), bytes);
  std::array<uint8_t, 16> key{};
  codec::HexToBytes16(key_text, key);
  for (size_t offset = 0; offset + 8 <= count; offset += 8) {
    codec::TeaDecryptBlock(std::span(bytes).subspan(offset).first<8>(), key);
  }
  return std::string(reinterpret_cast<const char*>(bytes.data()));
}

class CalculationOperations : public KeyFixture {};

TEST_F(CalculationOperations, TheKeyIsLoadedSecondHalfFirst) {
  // 20 digits: bytes 0-9 from the text, 10-15 zero.
  ASSERT_EQ(SetCal_2(key, "00112233445566778899", ""), kStatusOk);
  // The first report carries bytes 8-15 after the byte 0x00 at index 2. The second carries bytes
  // 0-7 after 0x01. The stored slot shows the key back in byte order.
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(std::vector<uint8_t>(sent[0].bytes.begin(), sent[0].bytes.begin() + 11),
            (std::vector<uint8_t>{0x02, 0x09, 0x00, 0x88, 0x99, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(
      std::vector<uint8_t>(sent[1].bytes.begin(), sent[1].bytes.begin() + 11),
      (std::vector<uint8_t>{0x02, 0x09, 0x01, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}));
  const auto stored = bus.WithKey(0, [](auto& k) {
    const auto slot = k.calculation_key(0);
    return std::vector<uint8_t>(slot.begin(), slot.end());
  });
  EXPECT_EQ(stored, (std::vector<uint8_t>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                          0x99, 0, 0, 0, 0, 0, 0}));
  // Both halves go under a single lock hold.
  EXPECT_EQ(lock.acquired, 1);

  // Digits after the 32nd are ignored; the _New command uses its own slot.
  bus.ClearLog();
  ASSERT_EQ(SetCal_New(key, std::string(32, 'A') + "FFFF", ""), kStatusOk);
  // Byte 1 of the report is 0x0D instead of 0x09. The key lands in slot 1, while slot 0 keeps its
  // first byte 0x00 from the earlier load.
  EXPECT_EQ(Sent()[0].bytes[1], 0x0D);
  EXPECT_EQ(bus.WithKey(0, [](auto& k) { return k.calculation_key(1)[15]; }), 0xAA);
  EXPECT_EQ(bus.WithKey(0, [](auto& k) { return k.calculation_key(0)[0]; }), 0x00);
}

TEST_F(CalculationOperations, AFailedFirstHalfStopsTheLoad) {
  bus.InjectFault(0, FaultKind::kStatusRefused);
  // The refusal of the first half ends the load, so only one report is ever sent.
  EXPECT_EQ(SetCal_2(key, "1234", ""), kStatusKeyRefused);
  EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(CalculationOperations, CalTransformsInPlace) {
  ASSERT_EQ(SetCal_2(key, "000102030405060708090A0B0C0D0E0F", ""), kStatusOk);
  std::array<uint8_t, 8> block{'b', 'l', 'o', 'c', 'k', '!', '!', 0};
  const auto plain = block;
  // Input and output are the same buffer. The result decrypts under the software key back to the
  // plain block, so Cal applies TEA encryption in place.
  ASSERT_EQ(Cal(key, block, block, ""), kStatusOk);
  EXPECT_NE(block, plain);
  std::array<uint8_t, 16> software_key{};
  codec::HexToBytes16("000102030405060708090A0B0C0D0E0F", software_key);
  codec::TeaDecryptBlock(block, software_key);
  EXPECT_EQ(block, plain);
}

TEST_F(CalculationOperations, EncStringLaysOutBlocksAndAPlainTail) {
  struct Case {
    std::string text;
    size_t digits;
    size_t blocks;
  };
  // The work area is max(n + 1, 8) bytes, shown as two digits each, and only whole blocks go to
  // the key. So 10 characters make 11 bytes, 22 digits and one block, while 100 make 101 bytes,
  // 202 digits and 12 blocks.
  const std::vector<Case> cases = {
      {"", 16, 1},           {"1234567", 16, 1},         {"12345678", 18, 1},
      {"0123456789", 22, 1}, {"fifteen bytes..", 32, 2}, {std::string(100, 'z'), 202, 12},
  };
  for (const Case& c : cases) {
    bus.ClearLog();
    const int before = lock.acquired;
    std::string hex;
    ASSERT_EQ(EncString(key, c.text, hex, ""), kStatusOk) << c.text;
    EXPECT_EQ(hex.size(), c.digits) << c.text;
    // A terminator outside the whole blocks stays plain.
    if (EncStringWorkSize(c.text.size()) % 8 != 0) {
      EXPECT_EQ(hex.substr(hex.size() - 2), "00") << c.text;
    }
    EXPECT_EQ(Sent().size(), c.blocks) << c.text;
    // Each block takes its own lock hold, so holds grow with the block count.
    EXPECT_EQ(lock.acquired - before, static_cast<int>(c.blocks)) << c.text;
  }
  // The empty text goes to the key as one block of zero bytes.
  std::string hex;
  bus.ClearLog();
  ASSERT_EQ(EncString(key, "", hex, ""), kStatusOk);
  EXPECT_EQ(SentBytes(0), testing::Report({0x02, 0x08}));
}

TEST_F(CalculationOperations, EncryptedTextsDecryptInSoftware) {
  const std::string key_text = "3689A00100000001DEADBEEFCAFEF00D";
  ASSERT_EQ(SetCal_2(key, key_text, ""), kStatusOk);
  // Two different keys go into the two slots, so each EncString variant must use its own slot for
  // its text to decrypt.
  ASSERT_EQ(SetCal_New(key, "0123456789ABCDEF", ""), kStatusOk);
  // The texts cover the empty text, lengths below, at and above one block, and bytes above 0x7F.
  for (const std::string text :
       {"", "A", "seven!!", "eight!!!", "a text of 24 bytes long!", "\xC4rger mit \xFC"}) {
    std::string hex;
    ASSERT_EQ(EncString(key, text, hex, ""), kStatusOk);
    EXPECT_EQ(DecryptHex(hex, key_text), text);
    ASSERT_EQ(EncString_New(key, text, hex, ""), kStatusOk);
    EXPECT_EQ(DecryptHex(hex, "0123456789ABCDEF"), text);
  }
}

TEST_F(CalculationOperations, AFailingBlockWritesNoOutput) {
  for (FaultKind fault :
       {FaultKind::kSendFails, FaultKind::kFetchFails, FaultKind::kWrongAcknowledge}) {
    bus.ClearLog();
    // The fault hits the second exchange: the 16-character text makes a 17-byte work area and so
    // two blocks.
    bus.InjectFault(0, fault, 1);  // the second block
    std::string hex = "untouched";
    const Status expected =
        fault == FaultKind::kWrongAcknowledge ? kStatusBadAcknowledge : kStatusSendFailed;
    EXPECT_EQ(EncString(key, "sixteen bytes!!!", hex, ""), expected);
    // No digits are written when a block fails, even though the first block succeeded.
    EXPECT_EQ(hex, "untouched");
    // Both reports are logged in every fault kind, and nothing is sent after the failing second
    // block.
    EXPECT_EQ(Sent().size(), 2u);
  }
}

}  // namespace
}  // namespace nptarvik6::device
