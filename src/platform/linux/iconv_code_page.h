// The Linux code page: converts between UTF-8 and the Windows ANSI code page
// that a Windows system with the process's locale would use, so texts that
// Windows systems stored on a key read the same here.
#pragma once

#include <string>
#include <string_view>

#include "platform/code_page.h"

namespace nptarvik6::platform {

// The Windows ANSI code page for a POSIX locale name such as "de_DE.UTF-8",
// "sr_RS@latin" or "C.UTF-8", chosen from its language and territory; 1252
// for C, POSIX and anything unknown.
int AnsiCodePageForLocale(std::string_view locale_name);

class IconvCodePage final : public CodePage {
 public:
  static constexpr int kFollowLocale = 0;

  // The product follows the process's LC_CTYPE, read at each conversion, since
  // the browser may set its locale after loading us. A fixed code page number
  // serves tests; one iconv does not know is replaced by 1252. Tests name the
  // converters with another prefix to see a system without them.
  explicit IconvCodePage(int code_page = kFollowLocale, const char* charset_prefix = "CP") noexcept
      : code_page_(code_page), charset_prefix_(charset_prefix) {}

  bool Utf8ToAnsi(std::string_view utf8, std::string& ansi) override;
  bool AnsiToUtf8(std::string_view ansi, std::string& utf8) override;

 private:
  int CodePageNow() const;

  int code_page_;
  const char* charset_prefix_;
};

}  // namespace nptarvik6::platform
