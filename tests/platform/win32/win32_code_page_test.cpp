// The Windows code page under the Western code page 1252, which Wine uses for
// an English or unknown locale.
#include "platform/win32/win32_code_page.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace nptarvik6::platform {
namespace {

// Every expected byte in these tests assumes code page 1252, so on a system with another ANSI code
// page each test skips instead of failing.
class Win32CodePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (GetACP() != 1252) GTEST_SKIP() << "the system code page is " << GetACP() << ", not 1252";
  }
};

// One table case: `from` is the input, `to` is the exact output expected after a successful
// conversion, and `what` names the case in the SCOPED_TRACE output.
struct Conversion {
  const char* what;
  std::string from;
  std::string to;
};

TEST_F(Win32CodePageTest, Utf8ToAnsi) {
  // A character missing from code page 1252, and any invalid UTF-8, becomes one question mark and
  // the call still succeeds. A zero byte inside the std::string is converted like any other byte,
  // not taken as the end.
  const Conversion cases[] = {
      {"empty", "", ""},
      {"ASCII", "Key 42", "Key 42"},
      {"U+00C4", "\xC3\x84", "\xC4"},
      {"euro sign", "\xE2\x82\xAC", "\x80"},
      {"missing from the code page", "\xE4\xB8\x80", "?"},
      {"mixed", "A\xC3\x84\xE4\xB8\x80\xE2\x82\xAC", "A\xC4?\x80"},
      {"invalid byte", "\xFF", "?"},
      {"lone continuation byte", "a\x80z", "a?z"},
      {"zero byte kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  Win32CodePage code_page;
  // Seeded with leftover text, so a conversion that appends or leaves the output alone on empty
  // input fails the first case.
  std::string ansi = "left over from an earlier text";
  for (const Conversion& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(code_page.Utf8ToAnsi(c.from, ansi));
    EXPECT_EQ(ansi, c.to);
  }
}

TEST_F(Win32CodePageTest, AnsiToUtf8) {
  // The undefined byte 0x81 still maps to a two-byte UTF-8 character instead of a question mark,
  // so no byte value is lost going to UTF-8.
  const Conversion cases[] = {
      {"empty", "", ""},
      {"ASCII", "Key 42", "Key 42"},
      {"0xC4", "\xC4", "\xC3\x84"},
      {"0x80", "\x80", "\xE2\x82\xAC"},
      {"undefined byte", "\x81", "\xC2\x81"},
      {"0xFF", "\xFF", "\xC3\xBF"},
  };
  Win32CodePage code_page;
  std::string utf8 = "left over from an earlier text";
  for (const Conversion& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(code_page.AnsiToUtf8(c.from, utf8));
    EXPECT_EQ(utf8, c.to);
  }
}

// Texts stored on a key come back as they went in, whatever their bytes.
TEST_F(Win32CodePageTest, EveryByteSurvivesARoundTrip) {
  // All 256 byte values, including zero and the bytes 1252 leaves undefined, must come back
  // unchanged through UTF-8.
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
  Win32CodePage code_page;
  std::string utf8;
  std::string back;
  ASSERT_TRUE(code_page.AnsiToUtf8(all, utf8));
  ASSERT_TRUE(code_page.Utf8ToAnsi(utf8, back));
  EXPECT_EQ(back, all);
}

// Long texts go in pieces; cut anywhere but between whole characters, a piece
// would turn a character into replacement characters.
TEST_F(Win32CodePageTest, PiecesGiveTheWholeTextsResult) {
  std::string utf8;
  // Eight repetitions of characters of one to four UTF-8 bytes, each followed by malformed
  // sequences, give piece borders at many offsets inside characters.
  for (int i = 0; i < 8; ++i) {
    utf8 +=
        "ab\xC3\x84"
        "c\xE2\x82\xAC\xE4\xB8\x80"
        "d\xF0\x9D\x84\x9E";  // 1 to 4 bytes
    utf8 +=
        "\x80\x80\x80\x80\x80"
        "e\xE4\xB8"
        "f\xF0\x9D\x84"
        "\xC3";  // invalid
  }
  std::string ansi_whole;
  std::string utf8_whole;
  Win32CodePage whole;
  // The results of a converter with the default piece size are the reference that every small
  // piece size must reproduce.
  ASSERT_TRUE(whole.Utf8ToAnsi(utf8, ansi_whole));
  ASSERT_TRUE(whole.AnsiToUtf8(ansi_whole, utf8_whole));
  // Each size from kSmallestPiece to 12 moves the cuts relative to the multi-byte and malformed
  // sequences.
  for (size_t piece = Win32CodePage::kSmallestPiece; piece <= 12; ++piece) {
    SCOPED_TRACE(piece);
    Win32CodePage pieces(piece);
    std::string ansi;
    std::string back;
    ASSERT_TRUE(pieces.Utf8ToAnsi(utf8, ansi));
    EXPECT_EQ(ansi, ansi_whole);
    ASSERT_TRUE(pieces.AnsiToUtf8(ansi_whole, back));
    EXPECT_EQ(back, utf8_whole);
  }
}

TEST_F(Win32CodePageTest, ATextLongerThanTheLargestPieceConvertsWhole) {
  // kLargestPiece + 1000 characters of two bytes each cannot fit in one piece. Every character
  // maps to the single byte 0xC4, as in the U+00C4 case of Utf8ToAnsi.
  const size_t characters = Win32CodePage::kLargestPiece + 1000;
  std::string utf8;
  for (size_t i = 0; i < characters; ++i) utf8 += "\xC3\x84";
  Win32CodePage code_page;
  std::string ansi;
  ASSERT_TRUE(code_page.Utf8ToAnsi(utf8, ansi));
  EXPECT_EQ(ansi, std::string(characters, '\xC4'));
  std::string back;
  ASSERT_TRUE(code_page.AnsiToUtf8(ansi, back));
  EXPECT_EQ(back, utf8);
}

}  // namespace
}  // namespace nptarvik6::platform
