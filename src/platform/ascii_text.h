// Comparisons of the ASCII names the systems hand out (locale parts, device
// paths), where case does not matter and no locale may change the answer.
#pragma once

#include <algorithm>
#include <string_view>

namespace nptarvik6::platform {

inline bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace nptarvik6::platform
