#include "bridge/native_host/message_text.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "codec/secure_wipe.h"

namespace nptarvik6::bridge {
namespace {

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsNumberCharacter(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The UTF-16 code unit of the escape "\uXXXX" at `at`, or -1 when there is
// none there.
int32_t EscapedUnit(std::string_view body, size_t at) {
  if (at + 6 > body.size() || body[at] != '\\' || body[at + 1] != 'u') return -1;
  int32_t unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    const char c = body[i];
    int32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return -1;
    }
    unit = unit * 16 + digit;
  }
  return unit;
}

// Where the text starting with the quote at `open` ends: just past its closing
// quote, or at the end of `body` when it is never closed.
size_t TextEnd(std::string_view body, size_t open) {
  for (size_t at = open + 1; at < body.size(); ++at) {
    if (body[at] == '\\') {
      ++at;  // the escaped character, a quote or a backslash included
    } else if (body[at] == '"') {
      return at + 1;
    }
  }
  return body.size();
}

// Whether the member name `quoted` (its quotes included) is "id" once its
// escapes are decoded as the parser decodes them: "\u0069d" is "id" too.
bool NamesId(std::string_view quoted) {
  constexpr std::string_view kId = "id";
  if (quoted.size() < 2 || quoted.back() != '"') return false;
  const std::string_view name = quoted.substr(1, quoted.size() - 2);
  size_t matched = 0;
  for (size_t at = 0; at < name.size(); ++matched) {
    int32_t c = static_cast<unsigned char>(name[at]);
    if (c != '\\') {
      ++at;
    } else if (const int32_t unit = EscapedUnit(name, at); unit >= 0) {
      c = unit;
      at += 6;
    } else {
      return false;  // any other escape is a character that "id" does not hold
    }
    if (matched >= kId.size() || c != kId[matched]) return false;
  }
  return matched == kId.size();
}

constexpr std::string_view kReplacementEscape = "\\ufffd";
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

bool IsHighSurrogate(int32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(int32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// In place: an escape has the length of its replacement.
void ReplaceLoneSurrogateEscapes(std::string& body) {
  for (size_t at = body.find('\\'); at != std::string::npos; at = body.find('\\', at)) {
    const int32_t unit = EscapedUnit(body, at);
    if (unit < 0) {
      at += 2;  // any other escape, an escaped backslash included
      continue;
    }
    if (IsHighSurrogate(unit) && IsLowSurrogate(EscapedUnit(body, at + 6))) {
      at += 12;  // a pair: one character
      continue;
    }
    if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      body.replace(at, kReplacementEscape.size(), kReplacementEscape);
    }
    at += 6;
  }
}

// The length of the UTF-8 sequence at `at` when it is valid; otherwise minus
// the length of its maximal invalid part (at least 1), which a browser
// replaces with one U+FFFD.
int Utf8Sequence(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return 1;
  int length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // a surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // over U+10FFFF
  } else {
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    if (at + i >= text.size()) return -i;
    const auto next = static_cast<unsigned char>(text[at + i]);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return -i;
  }
  return length;
}

// How many bytes a sequence that Utf8Sequence measured takes, valid or not.
size_t Extent(int sequence) { return static_cast<size_t>(sequence > 0 ? sequence : -sequence); }

void ReplaceInvalidUtf8(std::string& body) {
  // Nearly every message is valid: one pass to see, and a copy only when
  // needed, into an area sized by that pass, so that no reallocation leaves an
  // unwiped copy behind.
  bool valid = true;
  size_t size = 0;
  for (size_t at = 0; at < body.size();) {
    const int sequence = Utf8Sequence(body, at);
    valid = valid && sequence > 0;
    size += sequence > 0 ? Extent(sequence) : kReplacementCharacter.size();
    at += Extent(sequence);
  }
  if (valid) return;
  std::string mended;
  mended.reserve(size);
  for (size_t at = 0; at < body.size();) {
    const int sequence = Utf8Sequence(body, at);
    if (sequence > 0) {
      mended.append(body, at, Extent(sequence));
    } else {
      mended.append(kReplacementCharacter);
    }
    at += Extent(sequence);
  }
  codec::SecureWipe(std::span<char>(body));
  body.swap(mended);
}

}  // namespace

MessageOutline OutlineMessage(std::string_view body) {
  MessageOutline outline;
  // Only the members of a top-level object are looked at, while it is open.
  size_t at = 0;
  while (at < body.size() && IsJsonSpace(body[at])) ++at;
  bool in_top_object = at < body.size() && body[at] == '{';

  // Where the scan stands among the top-level object's members.
  enum class Expect { kName, kColon, kValue, kComma } expect = Expect::kComma;
  bool member_is_id = false;
  const auto take_value = [&](std::string_view number) {
    if (member_is_id) outline.id = number;
    expect = Expect::kComma;
  };

  size_t depth = 0;
  while (at < body.size()) {
    const char c = body[at];
    const bool member_level = in_top_object && depth == 1;
    if (c == '"') {
      const size_t end = TextEnd(body, at);
      if (member_level && expect == Expect::kName) {
        member_is_id = NamesId(body.substr(at, end - at));
        expect = Expect::kColon;
      } else if (member_level && expect == Expect::kValue) {
        take_value({});
      }
      at = end;
      continue;
    }
    if (member_level && expect == Expect::kValue && IsNumberCharacter(c)) {
      const size_t start = at;
      while (at < body.size() && IsNumberCharacter(body[at])) ++at;
      take_value(body.substr(start, at - start));
      continue;
    }
    switch (c) {
      case '{':
      case '[':
        if (member_level && expect == Expect::kValue) take_value({});
        ++depth;
        outline.nesting = std::max(outline.nesting, depth);
        if (in_top_object && depth == 1) expect = Expect::kName;
        break;
      case '}':
      case ']':
        if (depth > 0) --depth;
        if (depth == 0) in_top_object = false;
        break;
      case ',':
        if (member_level) expect = Expect::kName;
        break;
      case ':':
        if (member_level && expect == Expect::kColon) expect = Expect::kValue;
        break;
      default:
        // true, false, null or anything else a parser would refuse.
        if (member_level && expect == Expect::kValue && !IsJsonSpace(c)) take_value({});
        break;
    }
    ++at;
  }
  return outline;
}

void ReplaceInvalidCharacters(std::string& body) {
  ReplaceLoneSurrogateEscapes(body);
  ReplaceInvalidUtf8(body);
}

}  // namespace nptarvik6::bridge
