/*
 * Checks and converts hex text from the command line. ParseHexBytes drops spaces, colons and tabs,
 * then accepts only a nonempty, even count of hex digits: "0a:1B ff" gives three bytes, while
 * "abc" and "" give nullopt.
 */
#include "hex_input.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "codec/hex.h"

namespace nptarvik6::keytool {

bool IsHexDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '\t') continue;
    digits.push_back(c);
  }
  if (digits.empty() || digits.size() % 2 != 0 || !IsHexDigits(digits)) return std::nullopt;
  std::vector<uint8_t> bytes(digits.size() / 2);
  codec::HexToBytes(digits, bytes);
  return bytes;
}

}  // namespace nptarvik6::keytool
