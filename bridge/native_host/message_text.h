// What the host reads and mends of a message's text before a JSON parser sees
// it. The parser is strict and builds what it reads: it must never be given a
// message nested deeper than the host allows, a message it refuses must still
// be answered with its id when one can be read, and texts a browser can send
// must not make it refuse a message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nptarvik6::bridge {

struct MessageOutline {
  // The deepest nesting of arrays and objects, counted outside texts, closed
  // or not.
  size_t nesting = 0;
  // The text of the number given to the last "id" member of the top-level
  // object, empty when there is none or its value is not a number. Read
  // tolerantly: the rest of the message may be anything.
  std::string_view id;
};

// One pass over `body`, without recursion and without building anything.
MessageOutline OutlineMessage(std::string_view body);

// Makes the message's texts what a browser hands a plug-in for the same page
// strings, where a strict parser would refuse the whole message: each escape
// of a lone UTF-16 surrogate ("\ud800" with no low one after it, or a low one
// alone) becomes "\ufffd", and each sequence that is not valid UTF-8 becomes
// U+FFFD, one for each maximal invalid part as browsers decode it. A copy
// left behind when the text grows is wiped.
void ReplaceInvalidCharacters(std::string& body);

}  // namespace nptarvik6::bridge
