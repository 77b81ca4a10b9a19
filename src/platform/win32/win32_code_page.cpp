#include "platform/win32/win32_code_page.h"

#include <windows.h>

#include <new>
#include <span>

#include "codec/secure_wipe.h"

namespace nptarvik6::platform {
namespace {

// Makes room for `size` bytes without leaving a copy of the text in a block
// that growing releases.
void ReserveWiping(std::string& text, size_t size) {
  if (size <= text.capacity()) return;
  std::string grown;
  grown.reserve(size > 2 * text.capacity() ? size : 2 * text.capacity());
  grown.assign(text);
  codec::SecureWipeAndClear(text);
  text.swap(grown);
}

// The UTF-16 form of one piece, wiped before it is released.
class WideText {
 public:
  explicit WideText(int units) noexcept
      : units_(units), data_(new (std::nothrow) wchar_t[static_cast<size_t>(units)]) {}
  ~WideText() {
    if (data_ != nullptr)
      codec::SecureWipeBytes(data_, sizeof(wchar_t) * static_cast<size_t>(units_));
    delete[] data_;
  }
  WideText(const WideText&) = delete;
  WideText& operator=(const WideText&) = delete;

  bool allocated() const { return data_ != nullptr; }
  wchar_t* data() { return data_; }
  int units() const { return units_; }

 private:
  int units_;
  wchar_t* data_;
};

bool IsContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Where a piece of UTF-8 text that starts at `start` ends. A byte that is not
// a continuation byte starts a character afresh even in invalid text, so a cut
// before one separates nothing; four continuation bytes in a row cannot all
// belong to one character, so the last of them is a stray byte of its own.
size_t Utf8PieceEnd(std::string_view text, size_t start, size_t largest) {
  if (text.size() - start <= largest) return text.size();
  const size_t end = start + largest;
  for (size_t back = 0; back < 4; ++back) {
    if (!IsContinuationByte(text[end - back])) return end - back;
  }
  return end;
}

// Where a piece of ANSI text that starts at `start` ends. In a double-byte
// code page a trail byte may look like a lead byte, so the characters are
// walked from the piece's start.
size_t AnsiPieceEnd(std::string_view text, size_t start, size_t largest) {
  if (text.size() - start <= largest) return text.size();
  if (GetACP() == CP_UTF8) return Utf8PieceEnd(text, start, largest);
  size_t end = start;
  for (;;) {
    const size_t length =
        IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(text[end])) && end + 1 < text.size() ? 2 : 1;
    if (end + length - start > largest) return end;
    end += length;
  }
}

// Converts `piece` from `from` to `to` through UTF-16 and appends it to `out`,
// each size asked for before the conversion. False only when memory cannot
// be had.
bool AppendConverted(UINT from, UINT to, std::string_view piece, std::string& out) {
  const int piece_size = static_cast<int>(piece.size());
  const int units = MultiByteToWideChar(from, 0, piece.data(), piece_size, nullptr, 0);
  if (units <= 0) return true;
  WideText wide(units);
  if (!wide.allocated()) return false;
  const int converted = MultiByteToWideChar(from, 0, piece.data(), piece_size, wide.data(), units);
  if (converted <= 0) return true;
  // No default character of our own: what the code page lacks takes the
  // system's replacement, as every other Windows program's text does.
  const int bytes =
      WideCharToMultiByte(to, 0, wide.data(), converted, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return true;
  const size_t used = out.size();
  ReserveWiping(out, used + static_cast<size_t>(bytes));
  out.resize(used + static_cast<size_t>(bytes));
  const int written = WideCharToMultiByte(to, 0, wide.data(), converted, out.data() + used, bytes,
                                          nullptr, nullptr);
  out.resize(used + static_cast<size_t>(written > 0 ? written : 0));
  return true;
}

template <typename PieceEnd>
bool Convert(UINT from, UINT to, std::string_view text, std::string& out, size_t largest_piece,
             PieceEnd piece_end) {
  codec::SecureWipeAndClear(out);
  try {
    for (size_t start = 0; start < text.size();) {
      const size_t end = piece_end(text, start, largest_piece);
      if (!AppendConverted(from, to, text.substr(start, end - start), out)) {
        codec::SecureWipeAndClear(out);
        return false;
      }
      start = end;
    }
    return true;
  } catch (const std::bad_alloc&) {
    codec::SecureWipeAndClear(out);
    return false;
  }
}

}  // namespace

bool Win32CodePage::Utf8ToAnsi(std::string_view utf8, std::string& ansi) {
  return Convert(CP_UTF8, CP_ACP, utf8, ansi, largest_piece_, Utf8PieceEnd);
}

bool Win32CodePage::AnsiToUtf8(std::string_view ansi, std::string& utf8) {
  return Convert(CP_ACP, CP_UTF8, ansi, utf8, largest_piece_, AnsiPieceEnd);
}

}  // namespace nptarvik6::platform
