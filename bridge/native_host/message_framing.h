// Native messaging framing: every message is a 4-byte length in the machine's
// own byte order, then that many bytes of UTF-8 JSON. The browser starts one
// host process per port and closes its standard input when the port closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace nptarvik6::bridge {

// What the browser may send us in one message, and what we may send back
// (Chromium's limit for messages from a host).
inline constexpr uint32_t kMaxIncomingMessage = 1024 * 1024;
inline constexpr uint32_t kMaxOutgoingMessage = 1024 * 1024;
// How much of a message over the limit is kept, for its id to be read: the
// extension writes the id first.
inline constexpr uint32_t kTooLongHeadKept = 64 * 1024;

enum class ReadOutcome {
  kMessage,      // `body` holds one whole message
  kEnd,          // the input ended between messages: the port is closed
  kShortLength,  // the input ended inside a length
  kTooLong,      // the length is over kMaxIncomingMessage: its body was skipped,
                 // all but its first kTooLongHeadKept bytes, left in `body`
  kTruncated,    // the input ended inside a body
};

// Reads one message, and never a byte past it: a length over the limit has
// its body read and dropped, so the next message starts where it should.
ReadOutcome ReadMessage(std::FILE* in, std::string& body, uint32_t& length);

// Writes one framed message and flushes; false when the output failed or the
// message is over kMaxOutgoingMessage.
bool WriteMessage(std::FILE* out, std::string_view body);

}  // namespace nptarvik6::bridge
