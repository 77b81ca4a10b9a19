// The code page of a page's WebAssembly core: Windows code page 1252, what
// the Linux code page gives for the C locale a page's core runs in. A table of
// our own, since the C library's iconv there writes "*" for a missing
// character where Windows writes "?", and refuses cp1252's undefined bytes.
#pragma once

#include <string>
#include <string_view>

#include "platform/code_page.h"

namespace nptarvik6::platform {

class WesternCodePage final : public CodePage {
 public:
  bool Utf8ToAnsi(std::string_view utf8, std::string& ansi) override;
  bool AnsiToUtf8(std::string_view ansi, std::string& utf8) override;
};

}  // namespace nptarvik6::platform
