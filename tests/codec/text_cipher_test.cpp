/*
 * Tests DecryptHexText. It turns hex digits into bytes, decrypts whole 8-byte blocks under a
 * 32-digit key, keeps the shorter tail as it is, and ends the text at its first zero byte.
 * Expected inputs come from CipherHex, built on the hex and TEA codecs, so these tests also rely
 * on those codecs being right.
 */
#include "codec/text_cipher.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "codec/hex.h"
#include "codec/tea.h"

namespace nptarvik6::codec {
namespace {

constexpr std::string_view kKeyHex = "0123456789ABCDEF0011223344556677";

// The hex digits of `plain` laid out as the key's EncString lays it out:
// whole blocks encrypted under the key, a shorter tail left as it is.
std::string CipherHex(std::string_view plain, std::string_view key_hex = kKeyHex) {
  std::array<uint8_t, 16> key{};
  HexToBytes16(key_hex, key);
  std::vector<uint8_t> bytes(plain.begin(), plain.end());
  for (size_t offset = 0; offset + 8 <= bytes.size(); offset += 8) {
    TeaEncryptBlock(std::span(bytes).subspan(offset).first<8>(), key);
  }
  // Two digits per byte plus room for the terminator BytesToHex writes; pop_back removes that
  // terminator.
  std::string hex(2 * bytes.size() + 1, '\0');
  BytesToHex(bytes, hex);
  hex.pop_back();
  return hex;
}

TEST(DecryptHexText, ReadsBlocksAndTailUpToTheFirstZeroByte) {
  struct Case {
    const char* what;
    std::string cipher_hex;
    std::string expected;
  };
  // A lone last digit is dropped here, unlike in HexToBytes. A zero byte ends the text wherever it
  // falls, so "41004243" gives only "A". Inside a block, a zero counts only after decryption.
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"one digit", "4", ""},
      {"a tail only, even digits", "414243", "ABC"},
      {"a lone last digit is dropped", "414", "A"},
      {"lower-case digits", "6162", "ab"},
      {"seven bytes stay plain", "41424344454647", "ABCDEFG"},
      {"one block", CipherHex("8 bytes!"), "8 bytes!"},
      {"one block and an odd digit", CipherHex("8 bytes!") + "7", "8 bytes!"},
      {"blocks and a tail", CipherHex("two blocks, then a tail"), "two blocks, then a tail"},
      {"blocks and an odd tail", CipherHex("sixteen bytes!!!") + "414", "sixteen bytes!!!A"},
      // Anything but a digit counts as the digit 0, as everywhere in the codecs.
      {"malformed digits", "4G2x", std::string("\x40\x20", 2)},
      {"ends at a zero byte in the tail", "41004243", "A"},
      {"ends at a zero pair", "00414243", ""},
      {"ends at a zero byte in a block", CipherHex(std::string("ab\0defgh", 8)) + "4142", "ab"},
      {"nothing after the block with the zero byte counts",
       CipherHex(std::string("abcdefg\0", 8)) + std::string(1001, 'Q'), "abcdefg"},
  };
  for (const Case& c : cases) {
    // The output starts non-empty to show that it is replaced, not appended to.
    std::string text = "left from before";
    DecryptHexText(c.cipher_hex, kKeyHex, text);
    EXPECT_EQ(text, c.expected) << c.what;
  }
}

TEST(DecryptHexText, ReadsTheKeyAsACalculationKey) {
  struct Case {
    const char* what;
    std::string key_used, key_given;
  };
  const std::vector<Case> cases = {
      {"only the first 32 digits count", std::string(kKeyHex), std::string(kKeyHex) + "FFFF"},
      // As the 32 digits that give the same bytes.
      {"a short key ends in zero bytes", "AB0C" + std::string(28, '0'), "ABC"},
      {"a lone last key digit is a byte of its own", "01020307" + std::string(24, '0'), "0102037"},
      {"an empty key is all zeros", std::string(32, '0'), ""},
  };
  // Each given key must decrypt text encrypted under key_used, so both must yield the same 16
  // bytes; for example "ABC" gives AB 0C followed by zeros.
  for (const Case& c : cases) {
    std::string text;
    DecryptHexText(CipherHex("a block!", c.key_used), c.key_given, text);
    EXPECT_EQ(text, "a block!") << c.what;
  }
  std::string text;
  // Changing only the first digit turns the first key byte from 0x01 into 0x11.
  DecryptHexText(CipherHex("a block!"), "1" + std::string(kKeyHex.substr(1)), text);
  EXPECT_NE(text, "a block!") << "another key gives another text";
}

}  // namespace
}  // namespace nptarvik6::codec
