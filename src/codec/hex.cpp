/*
 * Converts between hexadecimal text and bytes without ever failing. DigitValue maps a character to
 * 0-15, and any non-digit to 0. HexToUInt32 sums the last eight digits by place value. The byte
 * converters reuse it two characters at a time, or write each 32-bit value most significant byte
 * first.
 */
#include "codec/hex.h"

#include <algorithm>

namespace nptarvik6::codec {
namespace {

constexpr std::string_view kDigits = "0123456789ABCDEF";

uint32_t DigitValue(char c) {
  // Only 0x40-0x7F fold to upper case; bytes from 0x80 count as negative and
  // stay as they are (they are no digit either way).
  if (static_cast<signed char>(c) > 0x3F) c = static_cast<char>(c & ~0x20);
  // After folding, 'a' (0x61) becomes 'A' and gives 10, while 'g' becomes 'G', is not found and
  // gives 0.
  const size_t position = kDigits.find(c);
  return position == std::string_view::npos ? 0 : static_cast<uint32_t>(position);
}

size_t HexPairsToBytes(std::string_view text, std::span<uint8_t> out) {
  size_t written = 0;
  // Each step reads text[i] and text[i+1]: "ABC" gives 0xAB, then substr yields the lone "C" and
  // 0x0C.
  for (size_t i = 0; i < text.size() && written < out.size(); i += 2) {
    out[written++] = static_cast<uint8_t>(HexToUInt32(text.substr(i, 2)));
  }
  return written;
}

void PutBigEndian(uint32_t value, std::span<uint8_t, 4> out) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

}  // namespace

uint32_t HexToUInt32(std::string_view text) {
  uint32_t result = 0;
  uint32_t weight = 1;
  // The weight wraps to 0 after eight digits, so only the last eight count.
  const size_t counted = std::min<size_t>(text.size(), 8);
  for (size_t i = 0; i < counted; ++i) {
    // Reads from the right: "123456789" counts only "23456789" and gives 0x23456789.
    result += DigitValue(text[text.size() - 1 - i]) * weight;
    weight *= 16;
  }
  return result;
}

void HexWordsToBytes8(std::string_view first, std::string_view second, std::span<uint8_t, 8> out) {
  PutBigEndian(HexToUInt32(first), out.first<4>());
  PutBigEndian(HexToUInt32(second), out.last<4>());
}

size_t HexToBytes(std::string_view text, std::span<uint8_t> out) {
  return HexPairsToBytes(text, out);
}

size_t HexToBytes16(std::string_view text, std::span<uint8_t, 16> out) {
  return HexPairsToBytes(text.substr(0, std::min<size_t>(text.size(), 32)), out);
}

void BytesToHex(std::span<const uint8_t> bytes, std::span<char> out) {
  if (out.empty()) return;
  // One place is kept for the terminator: with bytes {0xAB, 0xCD, 0xEF, 0x01} and six chars, (6 -
  // 1) / 2 = 2 bytes become "ABCD", the zero goes to out[4], and out[5] is untouched.
  const size_t whole = std::min(bytes.size(), (out.size() - 1) / 2);
  for (size_t i = 0; i < whole; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  out[2 * whole] = '\0';
}

}  // namespace nptarvik6::codec
