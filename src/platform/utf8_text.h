// Reading UTF-8 the way every code page of ours reads it, so that the same
// invalid bytes give the same replacements whichever system converts them.
#pragma once

#include <cstddef>
#include <string_view>

namespace nptarvik6::platform {

inline constexpr char32_t kUtf8ReplacementCharacter = 0xFFFD;

// Decodes the code point at `pos` and moves past it. Invalid input gives one
// U+FFFD per maximal ill-formed subsequence: a byte that cannot continue the
// sequence is left to start the next one, as Unicode recommends.
inline char32_t DecodeUtf8(std::string_view text, size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos++]);
  if (lead < 0x80) return lead;
  size_t trail_count;
  char32_t code_point;
  // The first trail byte's range excludes overlong forms, surrogates and
  // values beyond U+10FFFF; later trail bytes are always 0x80..0xBF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail_count = 1;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail_count = 2;
    code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail_count = 3;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return kUtf8ReplacementCharacter;
  }
  for (size_t i = 0; i < trail_count; ++i) {
    if (pos >= text.size()) return kUtf8ReplacementCharacter;
    const auto trail = static_cast<unsigned char>(text[pos]);
    if (trail < low || trail > high) return kUtf8ReplacementCharacter;
    code_point = (code_point << 6) | (trail & 0x3F);
    ++pos;
    low = 0x80;
    high = 0xBF;
  }
  return code_point;
}

}  // namespace nptarvik6::platform
