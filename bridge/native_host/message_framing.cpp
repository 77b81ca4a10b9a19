/*
 * Reads and writes length-prefixed messages on stdio streams. ReadMessage takes a 4-byte
 * native-order length, then exactly that many body bytes; an oversized body is drained in chunks
 * with its head kept, and dropped or partial bytes are wiped. WriteMessage frames a body, refuses
 * oversized ones and flushes.
 */
#include "bridge/native_host/message_framing.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "codec/secure_wipe.h"

namespace nptarvik6::bridge {

ReadOutcome ReadMessage(std::FILE* in, std::string& body, uint32_t& length) {
  body.clear();
  length = 0;
  std::array<unsigned char, sizeof(uint32_t)> prefix{};
  const size_t got = std::fread(prefix.data(), 1, prefix.size(), in);
  // No bytes at all means the input ended cleanly between messages; one to three bytes means it
  // ended inside a length.
  if (got == 0) return ReadOutcome::kEnd;
  if (got < prefix.size()) return ReadOutcome::kShortLength;
  std::memcpy(&length, prefix.data(), prefix.size());  // native byte order

  if (length > kMaxIncomingMessage) {
    // Its start is kept for its id to be read; the rest, which may hold
    // passwords too, is wiped as it is dropped.
    body.resize(kTooLongHeadKept);
    bool whole = std::fread(body.data(), 1, body.size(), in) == body.size();
    std::array<char, 64 * 1024> scrap;
    // For a length of 1,200,000, 1,134,464 bytes follow the head: 17 chunks of 65,536 and one of
    // 20,352. The loop stops at the first short read.
    for (uint32_t left = length - kTooLongHeadKept; whole && left > 0;) {
      const size_t chunk = std::min<size_t>(left, scrap.size());
      whole = std::fread(scrap.data(), 1, chunk, in) == chunk;
      left -= static_cast<uint32_t>(chunk);
    }
    codec::SecureWipe(std::span<char>(scrap));
    if (whole) return ReadOutcome::kTooLong;
    codec::SecureWipe(std::span<char>(body));
    body.clear();
    return ReadOutcome::kTruncated;
  }
  body.resize(length);
  if (length > 0 && std::fread(body.data(), 1, length, in) != length) {
    codec::SecureWipe(std::span<char>(body));
    body.clear();
    return ReadOutcome::kTruncated;
  }
  return ReadOutcome::kMessage;
}

bool WriteMessage(std::FILE* out, std::string_view body) {
  if (body.size() > kMaxOutgoingMessage) return false;
  const auto length = static_cast<uint32_t>(body.size());
  std::array<unsigned char, sizeof(uint32_t)> prefix{};
  std::memcpy(prefix.data(), &length, prefix.size());
  // The flush sends the answer at once rather than leaving it in the buffer.
  return std::fwrite(prefix.data(), 1, prefix.size(), out) == prefix.size() &&
         std::fwrite(body.data(), 1, body.size(), out) == body.size() && std::fflush(out) == 0;
}

}  // namespace nptarvik6::bridge
