#include "bridge/host/message_text.h"

#include <algorithm>

namespace nptarvik6::bridge {
namespace {

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsNumberCharacter(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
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
        member_is_id = body.substr(at, end - at) == "\"id\"";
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

}  // namespace nptarvik6::bridge
