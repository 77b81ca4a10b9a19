#include "platform/linux/iconv_code_page.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <span>

#include "codec/secure_wipe.h"
#include "platform/ascii_text.h"
#include "platform/utf8_text.h"

namespace nptarvik6::platform {
namespace {

constexpr int kWesternCodePage = 1252;
constexpr char kMissingCharacter = '?';

struct LanguageCodePage {
  std::string_view language;
  int code_page;
};

// Languages whose Windows ANSI code page is not the Western one. Chinese is
// decided by territory below.
constexpr LanguageCodePage kLanguageCodePages[] = {
    {"cs", 1250}, {"hu", 1250}, {"pl", 1250}, {"ro", 1250}, {"sk", 1250}, {"sl", 1250},
    {"hr", 1250}, {"sq", 1250}, {"ru", 1251}, {"uk", 1251}, {"be", 1251}, {"bg", 1251},
    {"sr", 1251}, {"mk", 1251}, {"el", 1253}, {"tr", 1254}, {"az", 1254}, {"he", 1255},
    {"ar", 1256}, {"fa", 1256}, {"ur", 1256}, {"et", 1257}, {"lv", 1257}, {"lt", 1257},
    {"vi", 1258}, {"th", 874},  {"ja", 932},  {"ko", 949},
};

bool IsDoubleByteCodePage(int code_page) {
  return code_page == 932 || code_page == 936 || code_page == 949 || code_page == 950;
}

// One iconv conversion descriptor, closed when it goes out of scope.
class Converter {
 public:
  Converter() = default;
  ~Converter() { Close(); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool Open(const char* to, const char* from) {
    Close();
    cd_ = iconv_open(to, from);
    return is_open();
  }
  bool is_open() const { return cd_ != kClosed; }
  iconv_t get() const { return cd_; }

 private:
  static inline const iconv_t kClosed = reinterpret_cast<iconv_t>(-1);

  void Close() {
    if (is_open()) iconv_close(cd_);
    cd_ = kClosed;
  }

  iconv_t cd_ = kClosed;
};

enum class Direction { kToCodePage, kFromCodePage };

const char* Utf32Name() {
  return std::endian::native == std::endian::little ? "UTF-32LE" : "UTF-32BE";
}

// Opens the converter for `code_page`; when iconv lacks it (a minimal system,
// or a number pinned by a test), 1252 stands in as for an unknown locale and
// `code_page` says so. False only when not even 1252 can be opened; the
// conversions then keep ASCII and replace the rest.
bool OpenCodePage(Converter& converter, int& code_page, Direction direction,
                  const char* charset_prefix) {
  for (const int candidate : {code_page, kWesternCodePage}) {
    std::array<char, 32> name{};
    std::snprintf(name.data(), name.size(), "%s%d", charset_prefix, candidate);
    const bool opened = direction == Direction::kToCodePage
                            ? converter.Open(name.data(), Utf32Name())
                            : converter.Open("UTF-8", name.data());
    if (opened) {
      code_page = candidate;
      return true;
    }
  }
  return false;
}

// The caller's string used as a plain byte area while a conversion writes into
// it. Texts may be passwords, so an area left behind by growing is wiped first.
class Output {
 public:
  Output(std::string& text, size_t expected_size) : text_(text) {
    codec::SecureWipeAndClear(text_);
    GrowTo(std::max<size_t>(expected_size, 16));
  }

  char* cursor() { return text_.data() + used_; }
  size_t room() const { return text_.size() - used_; }
  void Advance(size_t count) { used_ += count; }

  void Grow() {
    if (text_.size() > text_.max_size() / 2) throw std::bad_alloc();
    GrowTo(text_.size() * 2);
  }

  void Put(char byte) { Put(std::string_view(&byte, 1)); }

  void Put(std::string_view bytes) {
    while (room() < bytes.size()) Grow();
    std::memcpy(cursor(), bytes.data(), bytes.size());
    used_ += bytes.size();
  }

  void Finish() { text_.resize(used_); }

 private:
  void GrowTo(size_t size) {
    if (size > text_.max_size()) throw std::bad_alloc();  // as any other failed allocation
    std::string larger(size, '\0');
    std::memcpy(larger.data(), text_.data(), used_);
    codec::SecureWipe(std::span<char>(text_.data(), text_.size()));
    text_.swap(larger);
  }

  std::string& text_;
  size_t used_ = 0;
};

// Runs `in` through the converter. Returns false, with `in` at the refused
// input, when the converter meets input it cannot convert.
bool ConvertRun(iconv_t cd, const char*& in, size_t& in_left, Output& out) {
  while (in_left > 0) {
    char* source = const_cast<char*>(in);  // iconv's signature predates const
    char* target = out.cursor();
    size_t room = out.room();
    const size_t result = iconv(cd, &source, &in_left, &target, &room);
    out.Advance(static_cast<size_t>(target - out.cursor()));
    in = source;
    if (result != static_cast<size_t>(-1)) return true;
    if (errno != E2BIG) return false;
    out.Grow();
  }
  return true;
}

// Writes what a stateful converter holds back (cp1255 and cp1258 wait for
// combining marks) and returns it to its initial state. Needed before we write
// a replacement ourselves, so the output keeps the order of the input.
void Flush(iconv_t cd, Output& out) {
  for (;;) {
    char* target = out.cursor();
    size_t room = out.room();
    const size_t result = iconv(cd, nullptr, nullptr, &target, &room);
    out.Advance(static_cast<size_t>(target - out.cursor()));
    if (result != static_cast<size_t>(-1) || errno != E2BIG) return;
    out.Grow();
  }
}

// Whether the single-byte code page leaves `byte` without a character.
bool IsUndefinedByte(Converter& from_code_page, int code_page, unsigned char byte,
                     const char* charset_prefix) {
  if (!from_code_page.is_open() &&
      !OpenCodePage(from_code_page, code_page, Direction::kFromCodePage, charset_prefix)) {
    return false;
  }
  iconv(from_code_page.get(), nullptr, nullptr, nullptr, nullptr);
  char input = static_cast<char>(byte);
  char* source = &input;
  size_t in_left = 1;
  std::array<char, 16> output{};
  char* target = output.data();
  size_t room = output.size();
  const bool undefined =
      iconv(from_code_page.get(), &source, &in_left, &target, &room) == static_cast<size_t>(-1) &&
      errno == EILSEQ;
  iconv(from_code_page.get(), nullptr, nullptr, nullptr, nullptr);
  return undefined;
}

bool IsAscii(char byte) { return static_cast<unsigned char>(byte) < 0x80; }

// Where the run of ASCII bytes from `pos` ends; eight bytes at a time, since
// texts of megabytes are mostly such runs.
size_t AsciiRunEnd(std::string_view text, size_t pos) {
  constexpr uint64_t kHighBits = 0x8080808080808080u;
  for (uint64_t word; pos + sizeof(word) <= text.size(); pos += sizeof(word)) {
    std::memcpy(&word, text.data() + pos, sizeof(word));
    if ((word & kHighBits) != 0) break;
  }
  while (pos < text.size() && IsAscii(text[pos])) ++pos;
  return pos;
}

// Every Windows ANSI code page holds ASCII as it is, so ASCII runs are copied
// and only the rest goes through iconv, a block of code points at a time.
// iconv stops at a code point the code page lacks; that one alone becomes
// "?" (or its C1 byte), so each missing character gives exactly one "?".
bool EncodeToCodePage(int code_page, std::string_view utf8, std::string& ansi,
                      const char* charset_prefix) {
  Converter to_code_page;
  const bool have_converter =
      OpenCodePage(to_code_page, code_page, Direction::kToCodePage, charset_prefix);
  const bool single_byte = !IsDoubleByteCodePage(code_page);
  Converter from_code_page;  // opened only if a C1 control character needs it

  // One output byte per input byte suffices for nearly all texts.
  Output out(ansi, utf8.size());
  std::array<uint32_t, 1024> units;
  size_t pos = 0;
  while (pos < utf8.size()) {
    const size_t ascii_end = AsciiRunEnd(utf8, pos);
    if (ascii_end > pos) {
      if (have_converter) Flush(to_code_page.get(), out);
      out.Put(utf8.substr(pos, ascii_end - pos));
      pos = ascii_end;
      continue;
    }
    size_t count = 0;
    while (count < units.size() && pos < utf8.size() && !IsAscii(utf8[pos])) {
      units[count++] = static_cast<uint32_t>(DecodeUtf8(utf8, pos));
    }
    if (!have_converter) {
      // Without any converter only ASCII can be trusted.
      for (size_t i = 0; i < count; ++i) out.Put(kMissingCharacter);
      continue;
    }
    const char* in = reinterpret_cast<const char*>(units.data());
    size_t in_left = count * sizeof(uint32_t);
    while (!ConvertRun(to_code_page.get(), in, in_left, out) && in_left > 0) {
      Flush(to_code_page.get(), out);
      uint32_t code_point;
      std::memcpy(&code_point, in, sizeof(code_point));
      // The reverse of DecodeFromCodePage's mapping of undefined bytes, so such
      // bytes survive a round trip as they do on Windows.
      if (single_byte && code_point >= 0x80 && code_point <= 0x9F &&
          IsUndefinedByte(from_code_page, code_page, static_cast<unsigned char>(code_point),
                          charset_prefix)) {
        out.Put(static_cast<char>(code_point));
      } else {
        out.Put(kMissingCharacter);
      }
      in += sizeof(code_point);
      in_left -= sizeof(code_point);
    }
  }
  if (have_converter) Flush(to_code_page.get(), out);
  codec::SecureWipeBytes(units.data(), sizeof(units));
  out.Finish();
  return true;
}

bool DecodeFromCodePage(int code_page, std::string_view ansi, std::string& utf8,
                        const char* charset_prefix) {
  Converter from_code_page;
  if (!OpenCodePage(from_code_page, code_page, Direction::kFromCodePage, charset_prefix)) {
    // Without any converter only ASCII can be trusted.
    Output out(utf8, ansi.size());
    for (const char byte : ansi) out.Put(IsAscii(byte) ? byte : kMissingCharacter);
    out.Finish();
    return true;
  }
  const bool single_byte = !IsDoubleByteCodePage(code_page);

  // Two bytes per byte hold most texts; Thai, the euro sign and the like grow
  // the area as needed.
  const size_t expected =
      ansi.size() <= std::numeric_limits<size_t>::max() / 2 ? ansi.size() * 2 : ansi.size();
  Output out(utf8, expected);
  const char* in = ansi.data();
  size_t in_left = ansi.size();
  // Each refused byte is replaced on its own and conversion resumes at the next
  // byte: a bad lead byte gives one U+FFFD and its would-be trail byte is read
  // afresh (an ASCII trail byte stays that character).
  while (!ConvertRun(from_code_page.get(), in, in_left, out) && in_left > 0) {
    Flush(from_code_page.get(), out);
    const auto byte = static_cast<unsigned char>(*in);
    if (single_byte && byte >= 0x80 && byte <= 0x9F) {
      // Undefined in the code page: the C1 control of the same value, as
      // Windows maps it.
      out.Put(static_cast<char>(0xC2));
      out.Put(static_cast<char>(byte));
    } else {
      out.Put("\xEF\xBF\xBD");  // U+FFFD
    }
    ++in;
    --in_left;
  }
  Flush(from_code_page.get(), out);
  out.Finish();
  return true;
}

}  // namespace

int AnsiCodePageForLocale(std::string_view locale_name) {
  const size_t language_end = locale_name.find_first_of("_.@");
  const std::string_view language = locale_name.substr(0, language_end);
  std::string_view territory;
  if (language_end != std::string_view::npos && locale_name[language_end] == '_') {
    territory = locale_name.substr(language_end + 1);
    territory = territory.substr(0, territory.find_first_of(".@"));
  }
  if (language.empty()) return kWesternCodePage;
  if (EqualsIgnoringAsciiCase(language, "zh")) {
    if (EqualsIgnoringAsciiCase(territory, "CN") || EqualsIgnoringAsciiCase(territory, "SG"))
      return 936;
    if (EqualsIgnoringAsciiCase(territory, "TW") || EqualsIgnoringAsciiCase(territory, "HK"))
      return 950;
    return kWesternCodePage;
  }
  for (const LanguageCodePage& entry : kLanguageCodePages) {
    if (EqualsIgnoringAsciiCase(language, entry.language)) return entry.code_page;
  }
  return kWesternCodePage;
}

int IconvCodePage::CodePageNow() const {
  if (code_page_ != kFollowLocale) return code_page_;
  const char* locale_name = std::setlocale(LC_CTYPE, nullptr);
  return AnsiCodePageForLocale(locale_name != nullptr ? locale_name : "");
}

bool IconvCodePage::Utf8ToAnsi(std::string_view utf8, std::string& ansi) {
  try {
    if (EncodeToCodePage(CodePageNow(), utf8, ansi, charset_prefix_)) return true;
  } catch (const std::bad_alloc&) {
  }
  codec::SecureWipeAndClear(ansi);
  return false;
}

bool IconvCodePage::AnsiToUtf8(std::string_view ansi, std::string& utf8) {
  try {
    if (DecodeFromCodePage(CodePageNow(), ansi, utf8, charset_prefix_)) return true;
  } catch (const std::bad_alloc&) {
  }
  codec::SecureWipeAndClear(utf8);
  return false;
}

}  // namespace nptarvik6::platform
