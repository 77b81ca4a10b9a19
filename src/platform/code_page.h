// Conversion between UTF-8 (the browser's texts) and the system ANSI code page
// (the form in which texts travel to the key and are stored in its memory).
// Conversions never fail on content: a character missing from the code page
// becomes "?", invalid input becomes U+FFFD or "?". Only a failed allocation
// makes them fail.
#pragma once

#include <string>
#include <string_view>

namespace nptarvik6::platform {

class CodePage {
 public:
  virtual ~CodePage() = default;

  // UTF-8 to ANSI; false only when memory could not be obtained.
  virtual bool Utf8ToAnsi(std::string_view utf8, std::string& ansi) = 0;

  // ANSI to UTF-8; false only when memory could not be obtained.
  virtual bool AnsiToUtf8(std::string_view ansi, std::string& utf8) = 0;
};

}  // namespace nptarvik6::platform
