#include "platform/linux/iconv_code_page.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace nptarvik6::platform {
namespace {

using namespace std::string_literals;  // "..."s keeps embedded zero bytes

TEST(AnsiCodePageForLocale, FollowsLanguageAndTerritory) {
  struct Case {
    const char* locale;
    int code_page;
  };
  const std::vector<Case> cases = {
      {"de_DE.UTF-8", 1252},
      {"en_US", 1252},
      {"fr_FR@euro", 1252},
      {"pt_BR.ISO-8859-1", 1252},
      {"cs_CZ.UTF-8", 1250},
      {"hu_HU", 1250},
      {"pl_PL.UTF-8", 1250},
      {"ro_RO", 1250},
      {"sk_SK", 1250},
      {"sl_SI", 1250},
      {"hr_HR", 1250},
      {"sq_AL", 1250},
      {"ru_RU.UTF-8", 1251},
      {"uk_UA", 1251},
      {"be_BY", 1251},
      {"bg_BG", 1251},
      {"sr_RS@latin", 1251},
      {"mk_MK", 1251},
      {"ru", 1251},
      {"RU_ru.utf8", 1251},
      {"el_GR.UTF-8", 1253},
      {"el_CY", 1253},
      {"tr_TR", 1254},
      {"az_AZ", 1254},
      {"he_IL.UTF-8", 1255},
      {"ar_EG", 1256},
      {"fa_IR", 1256},
      {"ur_PK", 1256},
      {"et_EE", 1257},
      {"lv_LV", 1257},
      {"lt_LT", 1257},
      {"vi_VN", 1258},
      {"th_TH.UTF-8", 874},
      {"ja_JP.eucJP", 932},
      {"ja", 932},
      {"ko_KR.EUC-KR", 949},
      {"zh_CN.GB18030", 936},
      {"zh_SG", 936},
      {"zh_TW.UTF-8", 950},
      {"zh_HK.UTF-8", 950},
      {"zh_TW@radical", 950},
      // The language is a whole word: Kashubian and Tatar are no Czech or Turkish.
      {"csb_PL", 1252},
      {"tt_RU", 1252},
      {"C", 1252},
      {"POSIX", 1252},
      {"C.UTF-8", 1252},
      {"", 1252},
      {"xx_YY", 1252},
      {"_RU", 1252},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnsiCodePageForLocale(c.locale), c.code_page) << '"' << c.locale << '"';
  }
}

struct Conversion {
  int code_page;
  std::string utf8;
  std::string ansi;
};

std::string ToAnsi(int code_page, const std::string& utf8) {
  IconvCodePage converter(code_page);
  std::string ansi = "stale";  // whatever the caller's string held must go
  EXPECT_TRUE(converter.Utf8ToAnsi(utf8, ansi));
  return ansi;
}

std::string ToUtf8(int code_page, const std::string& ansi) {
  IconvCodePage converter(code_page);
  std::string utf8 = "stale";
  EXPECT_TRUE(converter.AnsiToUtf8(ansi, utf8));
  return utf8;
}

TEST(Iconv, RoundTripsEachCodePage) {
  const std::vector<Conversion> cases = {
      {1252, "", ""},
      {1252, "\xC3\x84", "\xC4"},  // Ä
      {1252,
       "Gr\xC3\xBC\xC3\x9F"
       "e",
       "Gr\xFC\xDF"
       "e"},
      {1252, "\xE2\x82\xAC", "\x80"},  // €
      {1252, "a\0b"s, "a\0b"s},
      // Bytes cp1252 leaves undefined travel as C1 controls of the same value.
      {1252, "\xC2\x81", "\x81"},
      {1252, "\xC2\x8D", "\x8D"},
      {1252, "\xC2\x8F", "\x8F"},
      {1252, "\xC2\x90", "\x90"},
      {1252, "\xC2\x9D", "\x9D"},
      {1251, "\xD0\x96", "\xC6"},  // Ж
      {1251, "\xC2\x98", "\x98"},  // cp1251's one undefined byte
      {1250,
       "\xC5\x81\xC3\xB3"
       "d\xC5\xBA",
       "\xA3\xF3"
       "d\x9F"},                   // Łódź
      {1253, "\xCE\xA9", "\xD9"},  // Ω
      {1254, "\xC5\x9F", "\xFE"},  // ş
      // Hebrew and Vietnamese converters hold back the last letter for a
      // combining mark: the end of the text must release it.
      {1255, "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "\xF9\xEC\xE5\xED"},  // שלום
      {1258, "\xC4\x83", "\xE3"},                                      // ă
      {1258, "Vi\xE1\xBB\x87t", "Vi\xEA\xF2t"},  // ệ: ê and a combining dot below
      {1256, "\xD8\xA8", "\xC8"},                // ب
      {1257, "\xC4\x85", "\xE0"},                // ą
      {874, "\xE0\xB8\x81", "\xA1"},             // ก
      {932, "\xE3\x81\x82", "\x82\xA0"},         // あ
      {932,
       "A\xE3\x81\x82"
       "1",
       "A\x82\xA0"
       "1"},
      {936, "\xE4\xB8\xAD", "\xD6\xD0"},  // 中
      {949, "\xED\x95\x9C", "\xC7\xD1"},  // 한
      {950, "\xE4\xB8\xAD", "\xA4\xA4"},  // 中
  };
  for (const Conversion& c : cases) {
    SCOPED_TRACE("cp" + std::to_string(c.code_page) + " \"" + c.utf8 + "\"");
    EXPECT_EQ(ToAnsi(c.code_page, c.utf8), c.ansi);
    EXPECT_EQ(ToUtf8(c.code_page, c.ansi), c.utf8);
  }
}

TEST(Iconv, ReplacesWhatTheCodePageCannotHoldWithQuestionMarks) {
  const std::vector<Conversion> cases = {
      {1252, "\xE4\xB8\xAD", "?"},  // 中
      {1252,
       "a\xE4\xB8\xAD"
       "b",
       "a?b"},
      {1252, "\xF0\x9F\x98\x80", "?"},   // one per code point, however long
      {1252, "\xD0\x96\xD0\x96", "??"},  // ЖЖ
      {1251, "\xC3\x84", "?"},           // Ä
      // U+0080 and U+0081 have no byte where the byte of the same value is a
      // character: € in cp1252, Ѓ in cp1251, a lead byte in cp932.
      {1252, "\xC2\x80", "?"},
      {1251, "\xC2\x81", "?"},
      {932, "\xC2\x81", "?"},
      {1253, "\xC2\xAA", "?"},  // only C1 controls get the same byte
      // Invalid UTF-8: one "?" per maximal ill-formed part.
      {1252, "\xFF", "?"},
      {1252, "\x80", "?"},      // lone continuation byte
      {1252, "\xE2\x82", "?"},  // truncated €
      {1252,
       "\xE2\x82"
       "A",
       "?A"},                              // truncation never swallows the next one
      {1252, "\xF0\x9F\x98", "?"},         // truncated four-byte form
      {1252, "\xC0\x80", "??"},            // overlong zero
      {1252, "\xE0\x80\x80", "???"},       // overlong
      {1252, "\xED\xA0\x80", "???"},       // encoded surrogate
      {1252, "\xF4\x90\x80\x80", "????"},  // beyond U+10FFFF
      {1252, "\xC3\x84\xFF\xC3\x84", "\xC4?\xC4"},
  };
  for (const Conversion& c : cases) {
    SCOPED_TRACE("cp" + std::to_string(c.code_page));
    EXPECT_EQ(ToAnsi(c.code_page, c.utf8), c.ansi) << testing::PrintToString(c.utf8);
  }
}

TEST(Iconv, ReplacesInvalidBytesWithReplacementCharacters) {
  const std::string kReplacement = "\xEF\xBF\xBD";
  const std::vector<Conversion> cases = {
      // One U+FFFD per refused byte; what follows a bad lead byte is read afresh.
      {932, kReplacement, "\x82"},            // lead byte at the end
      {932, kReplacement + " ", "\x82\x20"},  // lead byte with an impossible trail
      {932, kReplacement, "\x80"},
      {932, "\xE3\x81\x82" + kReplacement + "A",
       "\x82\xA0\xFD"
       "A"},
      {936, kReplacement, "\xFF"},
      // Undefined bytes outside the C1 range are no control characters.
      {1253, kReplacement, "\xAA"},
      {874, kReplacement, "\xFC"},
      // Held-back letters come out before the replacement, in order.
      {1255, "\xD7\xA9\xC2\x81", "\xF9\x81"},
      {1258,
       "a\xC2\x81"
       "b",
       "a\x81"
       "b"},
      {1255, "\xD7\xA9" + kReplacement, "\xF9\xFF"},
  };
  for (const Conversion& c : cases) {
    SCOPED_TRACE("cp" + std::to_string(c.code_page));
    EXPECT_EQ(ToUtf8(c.code_page, c.ansi), c.utf8) << testing::PrintToString(c.ansi);
  }
}

TEST(Iconv, ConvertsLongTexts) {
  // Long enough to outgrow any first guess at the output size.
  std::string utf8;
  std::string ansi;
  for (int i = 0; i < 5000; ++i) {
    utf8 +=
        "\xE2\x82\xAC"
        "a\xC2\x81";
    ansi +=
        "\x80"
        "a\x81";
  }
  EXPECT_EQ(ToAnsi(1252, utf8), ansi);
  EXPECT_EQ(ToUtf8(1252, ansi), utf8);
}

TEST(Iconv, ConvertsLongRunsOfCharactersOutsideAscii) {
  // Runs longer than one block of code points, with missing characters and
  // ill-formed input at and across the block boundaries.
  struct Case {
    int code_page;
    std::string utf8_unit;
    std::string ansi_unit;
  };
  const std::vector<Case> cases = {
      {1251, "\xD0\x96", "\xC6"},                   // Zhe
      {1252, "\xE2\x82\xAC\xE4\xB8\x80", "\x80?"},  // euro, then a CJK character
      {932, "\xE3\x81\x82", "\x82\xA0"},            // hiragana a
      {1252, "\xC3\xA9\xFF\xC3", "\xE9??"},         // e acute, two ill-formed pieces
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("cp" + std::to_string(c.code_page) + " " + testing::PrintToString(c.utf8_unit));
    std::string utf8, ansi;
    for (int i = 0; i < 3000; ++i) {
      utf8 += c.utf8_unit;
      ansi += c.ansi_unit;
      if (i % 1000 == 999) {
        utf8 += "ab";
        ansi += "ab";
      }
    }
    EXPECT_EQ(ToAnsi(c.code_page, utf8), ansi);
  }
}

TEST(Iconv, WithoutAnyConverterKeepsAsciiAndReplacesTheRest) {
  // A system whose iconv has no code page at all still converts: -3000 is
  // kept for memory.
  IconvCodePage code_page(1251, "NO-SUCH-CHARSET-");
  std::string out;
  ASSERT_TRUE(code_page.Utf8ToAnsi("a\xD0\x96\xE2\x82\xAC b\xFF", out));
  EXPECT_EQ(out, "a?? b?");
  ASSERT_TRUE(code_page.AnsiToUtf8("a\xC6\x80 b", out));
  EXPECT_EQ(out, "a?? b");
}

TEST(Iconv, UnknownCodePageFallsBackToWestern) {
  EXPECT_EQ(ToAnsi(12345, "\xC3\x84\xE2\x82\xAC"), "\xC4\x80");
  EXPECT_EQ(ToUtf8(12345, "\xC4\x80\x81"), "\xC3\x84\xE2\x82\xAC\xC2\x81");
}

// Runs each test under a chosen LC_CTYPE and restores the process's own after.
class IconvLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    saved_ = current != nullptr ? current : "C";
  }
  void TearDown() override { std::setlocale(LC_CTYPE, saved_.c_str()); }

  std::string saved_;
};

TEST_F(IconvLocale, CAndCUtf8UseWestern) {
  for (const char* locale : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(locale);
    ASSERT_NE(std::setlocale(LC_CTYPE, locale), nullptr);
    IconvCodePage converter;
    std::string ansi;
    ASSERT_TRUE(converter.Utf8ToAnsi("\xC3\x84\xE2\x82\xAC\xD0\x96", ansi));
    EXPECT_EQ(ansi, "\xC4\x80?");
    std::string utf8;
    ASSERT_TRUE(converter.AnsiToUtf8("\xC4\x80\x81", utf8));
    EXPECT_EQ(utf8, "\xC3\x84\xE2\x82\xAC\xC2\x81");
  }
}

TEST_F(IconvLocale, FollowsLocaleChangesBetweenConversions) {
  // Only locales this system has can be set; a system with none skips.
  const char* other = nullptr;
  for (const char* candidate : {"ru_RU.UTF-8", "ru_RU.utf8", "uk_UA.UTF-8", "bg_BG.UTF-8",
                                "ru_RU.CP1251", "ru_RU.KOI8-R", "ru_RU"}) {
    if (std::setlocale(LC_CTYPE, candidate) != nullptr) {
      other = candidate;
      break;
    }
  }
  if (other == nullptr) GTEST_SKIP() << "no Cyrillic locale installed";

  IconvCodePage converter;
  std::string ansi;
  ASSERT_TRUE(converter.Utf8ToAnsi("\xD0\x96", ansi));  // Ж
  EXPECT_EQ(ansi, "\xC6") << other;
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  ASSERT_TRUE(converter.Utf8ToAnsi("\xD0\x96", ansi));
  EXPECT_EQ(ansi, "?");
}

}  // namespace
}  // namespace nptarvik6::platform
