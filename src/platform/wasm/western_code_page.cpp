#include "platform/wasm/western_code_page.h"

#include <array>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>

#include "codec/secure_wipe.h"
#include "platform/utf8_text.h"

namespace nptarvik6::platform {
namespace {

constexpr char kMissingCharacter = '?';

// What cp1252 gives bytes 0x80-0x9F; 0 marks the five bytes it leaves
// undefined, which Windows maps to the C1 control of the same value both
// ways, so that such bytes survive a round trip. Bytes 0xA0-0xFF are
// U+00A0-U+00FF.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       //
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

char32_t CharacterOfByte(unsigned char byte) {
  if (byte < 0x80 || byte >= 0xA0) return byte;
  const char16_t mapped = kHighControls[byte - 0x80];
  return mapped != 0 ? mapped : byte;
}

char ByteOfCharacter(char32_t code_point) {
  if (code_point < 0x80 || (code_point >= 0xA0 && code_point <= 0xFF)) {
    return static_cast<char>(code_point);
  }
  for (size_t i = 0; i < kHighControls.size(); ++i) {
    const char16_t mapped = kHighControls[i];
    if (mapped != 0 ? mapped == code_point : code_point == 0x80 + i) {
      return static_cast<char>(0x80 + i);
    }
  }
  return kMissingCharacter;
}

void AppendUtf8(char32_t code_point, std::string& utf8) {
  if (code_point < 0x80) {
    utf8.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    utf8.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    utf8.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {  // the table holds nothing beyond U+FFFF
    utf8.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    utf8.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    utf8.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// Empties `text` (it may hold a password) and gives it room for `size` bytes
// at once, so that no copy of a converted text is left behind by growing.
void Prepare(std::string& text, size_t size) {
  codec::SecureWipeAndClear(text);
  text.reserve(size);
}

}  // namespace

bool WesternCodePage::Utf8ToAnsi(std::string_view utf8, std::string& ansi) {
  try {
    // Every character takes at least one byte of UTF-8 and gives one byte.
    Prepare(ansi, utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) ansi.push_back(ByteOfCharacter(DecodeUtf8(utf8, pos)));
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  codec::SecureWipeAndClear(ansi);
  return false;
}

bool WesternCodePage::AnsiToUtf8(std::string_view ansi, std::string& utf8) {
  try {
    // No character of the code page takes more than three bytes of UTF-8.
    if (ansi.size() > std::numeric_limits<size_t>::max() / 3) throw std::bad_alloc();
    Prepare(utf8, ansi.size() * 3);
    for (const char byte : ansi)
      AppendUtf8(CharacterOfByte(static_cast<unsigned char>(byte)), utf8);
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  codec::SecureWipeAndClear(utf8);
  return false;
}

}  // namespace nptarvik6::platform
