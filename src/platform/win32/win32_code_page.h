// The Windows code page: converts between UTF-8 and the system ANSI code page
// (CP_ACP) through UTF-16, as Windows itself converts, so a character missing
// from the code page takes the system's replacement and invalid UTF-8 becomes
// U+FFFD on the way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/code_page.h"

namespace nptarvik6::platform {

class Win32CodePage final : public CodePage {
 public:
  // The Windows conversions count in int, and a page may pass a text of up to
  // 4 GiB, so long texts are converted a piece at a time, each cut between
  // whole characters. Tests pass small pieces to see the cuts; a piece size is
  // kept between kSmallestPiece (so every cut makes progress) and
  // kLargestPiece (so no count can overflow an int).
  static constexpr size_t kLargestPiece = size_t{1} << 24;
  static constexpr size_t kSmallestPiece = 4;

  explicit Win32CodePage(size_t largest_piece = kLargestPiece) noexcept
      : largest_piece_(largest_piece < kSmallestPiece  ? kSmallestPiece
                       : largest_piece > kLargestPiece ? kLargestPiece
                                                       : largest_piece) {}

  bool Utf8ToAnsi(std::string_view utf8, std::string& ansi) override;
  bool AnsiToUtf8(std::string_view ansi, std::string& utf8) override;

 private:
  size_t largest_piece_;
};

}  // namespace nptarvik6::platform
