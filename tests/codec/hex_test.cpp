/*
 * Checks the hex codecs with tables of inputs. It covers parsing a 32-bit word, two words into an
 * eight-byte block, digit pairs into a byte area of bounded size, and bytes back to upper-case
 * digits with a terminator. Each table row runs in a loop, with the input in the failure message.
 * Output areas are prefilled with 0xEE or 'x', so writes past the expected bytes, or short of
 * them, show up.
 */
#include "codec/hex.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace nptarvik6::codec {
namespace {

// Every character keeps its place value even when it is no digit: "G1" is 0*16 + 1 = 1, and "1 "
// is 1*16 + 0 = 16.
TEST(HexToUInt32, ReadsLenientlyFromTheEnd) {
  struct Case {
    std::string text;
    uint32_t expected;
  };
  const std::vector<Case> cases = {
      {"1f", 31},
      {"FFFFFFFF", 4294967295u},
      {"123456789", 0x23456789},  // only the last eight characters count
      {"", 0},
      {"G1", 1},   // G is no digit and counts as 0 at weight 16
      {"1 ", 16},  // a trailing blank still takes its place
      {" 1", 1},
      {"0x1F", 31},  // x folds to X, which is no digit
      {std::string("\xC1"
                   "1",
                   2),
       1},  // a byte above 0x7F counts as 0
      {"abcdef", 0xABCDEF},
      {"`", 0},  // 0x60 folds to 0x40 ('@'), no digit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HexToUInt32(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(HexWordsToBytes8, LaysOutBothWordsMostSignificantFirst) {
  struct Case {
    std::string first, second;
    std::array<uint8_t, 8> expected;
  };
  // Each word fills four bytes, most significant first, and a short word reads as if padded with
  // leading zeros, so "5" gives 00 00 00 05.
  const std::vector<Case> cases = {
      {"01234567", "89abcdef", {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
      {"5", "c", {0, 0, 0, 0x05, 0, 0, 0, 0x0C}},
      {"", "", {}},
      {"FFFFFFFF", "FFFFFFFF", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    std::array<uint8_t, 8> bytes{};
    // Prefilling with 0xEE shows that all eight bytes get written, even for empty words.
    bytes.fill(0xEE);
    HexWordsToBytes8(c.first, c.second, bytes);
    EXPECT_EQ(bytes, c.expected) << c.first << "/" << c.second;
  }
}

TEST(HexToBytes, PairsDigitsAndKeepsALoneLastDigit) {
  struct Case {
    std::string text;
    std::vector<uint8_t> expected;
  };
  const std::vector<Case> cases = {
      {"ABC", {0xAB, 0x0C}},
      {"", {}},
      {"a0B1", {0xA0, 0xB1}},
      {"zz41", {0x00, 0x41}},
  };
  for (const Case& c : cases) {
    // The two spare bytes past the expected length keep both checks below inside the vector.
    std::vector<uint8_t> out(c.expected.size() + 2, 0xEE);
    const size_t written = HexToBytes(c.text, out);
    ASSERT_EQ(written, c.expected.size()) << c.text;
    EXPECT_TRUE(std::equal(c.expected.begin(), c.expected.end(), out.begin())) << c.text;
    // Nothing past the converted bytes is touched.
    EXPECT_EQ(out[written], 0xEE);
    EXPECT_EQ(out[written + 1], 0xEE);
  }
}

TEST(HexToBytes, NeverWritesPastTheArea) {
  std::array<uint8_t, 2> out{};
  // Ten digits would give five bytes, but only two fit, and the return value counts the bytes
  // written.
  EXPECT_EQ(HexToBytes("0102030405", std::span(out)), 2u);
  EXPECT_EQ(out, (std::array<uint8_t, 2>{1, 2}));
}

TEST(HexToBytes16, UsesAtMostThirtyTwoDigits) {
  std::array<uint8_t, 16> key{};
  const std::string digits34 = "000102030405060708090A0B0C0D0E0FFF";
  EXPECT_EQ(HexToBytes16(digits34, key), 16u);
  // The 33rd and 34th digits (FF) are ignored, so the 16 bytes are 0 through 15.
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(key[i], i);

  key.fill(0);
  const std::string digits31 = "112233445566778899AABBCCDDEEFF7";
  // With 31 digits the last byte comes from a single digit, just as HexToBytes keeps a lone last
  // digit.
  EXPECT_EQ(HexToBytes16(digits31, key), 16u);
  EXPECT_EQ(key[14], 0xFF);
  EXPECT_EQ(key[15], 0x07);  // the 31st digit alone

  key.fill(0);
  EXPECT_EQ(HexToBytes16("0102", key), 2u);
  EXPECT_EQ(key, (std::array<uint8_t, 16>{1, 2}));
}

TEST(BytesToHex, WritesUppercasePairsAndATerminator) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{'a', 'b', 'c'}, "616263"},
      {{0x0A, 0xFF}, "0AFF"},
      {{}, ""},
      {{0, 0, 0, 0, 0, 0, 0, 0}, "0000000000000000"},
  };
  for (const Case& c : cases) {
    // The area holds two digits per byte plus one for the terminator, so no 'x' filler may remain.
    std::string out(2 * c.bytes.size() + 1, 'x');
    BytesToHex(c.bytes, out);
    EXPECT_EQ(out, c.expected + '\0');
  }
}

TEST(BytesToHex, AShortAreaGetsWholeBytesAndATerminator) {
  const std::array<uint8_t, 3> bytes{0x12, 0x34, 0x56};
  std::array<char, 4> out{};
  // Four chars hold one pair and the terminator, and a second pair would need five, so only "12"
  // is written and no half byte.
  BytesToHex(bytes, out);
  EXPECT_STREQ(out.data(), "12");
}

}  // namespace
}  // namespace nptarvik6::codec
