// The WebAssembly build's cp1252 table against glibc's cp1252, as the Linux
// products convert with it: every byte one way, every code point and the
// invalid UTF-8 forms the other way. A page's core and a Linux host must
// store and read the same bytes for the same text.
#include "platform/wasm/western_code_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/iconv_code_page.h"

namespace nptarvik6::platform {
namespace {

constexpr int kWestern = 1252;

std::string Utf8Of(char32_t code_point) {
  std::string text;
  if (code_point < 0x80) {
    text += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    text += static_cast<char>(0xC0 | (code_point >> 6));
    text += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    text += static_cast<char>(0xE0 | (code_point >> 12));
    text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (code_point >> 18));
    text += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code_point & 0x3F));
  }
  return text;
}

TEST(WesternCodePage, ReadsEveryByteAsGlibcCp1252) {
  IconvCodePage glibc(kWestern);
  WesternCodePage table;
  for (int byte = 0; byte < 256; ++byte) {
    const std::string ansi(1, static_cast<char>(byte));
    std::string expected, got;
    ASSERT_TRUE(glibc.AnsiToUtf8(ansi, expected));
    ASSERT_TRUE(table.AnsiToUtf8(ansi, got));
    EXPECT_EQ(got, expected) << "byte " << byte;
  }
}

TEST(WesternCodePage, WritesEveryCodePointAsGlibcCp1252) {
  IconvCodePage glibc(kWestern);
  WesternCodePage table;
  // Each character between two letters, so a missing one shows as "a?b".
  for (char32_t code_point = 0; code_point <= 0x10FFFF; ++code_point) {
    if (code_point >= 0xD800 && code_point <= 0xDFFF) continue;
    if (code_point > 0x3000 && code_point < 0xFF00 && code_point % 97 != 0) continue;
    if (code_point > 0xFFFF && code_point % 4099 != 0) continue;
    const std::string utf8 = "a" + Utf8Of(code_point) + "b";
    std::string expected, got;
    ASSERT_TRUE(glibc.Utf8ToAnsi(utf8, expected));
    ASSERT_TRUE(table.Utf8ToAnsi(utf8, got));
    EXPECT_EQ(got, expected) << "U+" << std::hex << static_cast<uint32_t>(code_point);
  }
}

TEST(WesternCodePage, ReplacesInvalidUtf8AsGlibcCp1252) {
  const std::vector<std::string> texts = {
      "\xff",
      "\xc3",
      "a\xc3",
      "\xc3(",
      "\xe2\x82",
      "\xe2\x82(",
      "\xed\xa0\x80",
      "\xc0\xaf",
      "\xe0\x80\xaf",
      "\xf4\x90\x80\x80",
      "\xf0\x9f\x98",
      "\x80\x80\xbf",
      "caf\xe9 \xe2\x82\xac",
      std::string("a\0b", 3),
  };
  IconvCodePage glibc(kWestern);
  WesternCodePage table;
  for (const std::string& text : texts) {
    std::string expected, got;
    ASSERT_TRUE(glibc.Utf8ToAnsi(text, expected));
    ASSERT_TRUE(table.Utf8ToAnsi(text, got));
    EXPECT_EQ(got, expected) << testing::PrintToString(text);
  }
}

TEST(WesternCodePage, ReplacesWhatTheCallerHeld) {
  WesternCodePage table;
  std::string out = "an earlier, longer password";
  ASSERT_TRUE(table.Utf8ToAnsi("\xe2\x82\xac", out));
  EXPECT_EQ(out, "\x80");
  ASSERT_TRUE(table.AnsiToUtf8("\x80", out));
  EXPECT_EQ(out, "\xe2\x82\xac");
  ASSERT_TRUE(table.AnsiToUtf8("", out));
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace nptarvik6::platform
