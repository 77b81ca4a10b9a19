// Hex digits as the command line gives them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace nptarvik6::keytool {

// True when every character is a hex digit (also for an empty text).
bool IsHexDigits(std::string_view text);

// Hex bytes, blanks between them allowed; nullopt when not whole bytes.
std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view text);

}  // namespace nptarvik6::keytool
