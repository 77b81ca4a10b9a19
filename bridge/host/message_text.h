// What the host reads of a message's text before a JSON parser sees it. The
// parser is strict and builds what it reads: it must never be given a message
// nested deeper than the host allows, and a message it refuses must still be
// answered with its id when one can be read.
#pragma once

#include <cstddef>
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

}  // namespace nptarvik6::bridge
