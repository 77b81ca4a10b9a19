/*
 * Moves bytes between a caller's buffer and the key's memory, and changes the key's read and write
 * passwords. Each public operation first checks the address and length against the 16-bit fields
 * and the end of its area. It then turns the two hex password halves into eight bytes, and only
 * after that takes the key lock, so the lock is held for the device commands alone. WritePieces
 * and ReadPieces split a transfer into the piece sizes that the write and read commands take. They
 * stop at the first command that fails and return its status.
 */
#include <algorithm>

#include "codec/hex.h"
#include "codec/secure_wipe.h"
#include "device/key_commands.h"
#include "device/key_operations.h"

namespace nptarvik6::device {
namespace {

// Largest payload of one write command; WritePieces never sends a piece longer than this.
constexpr int32_t kWritePiece = 8;
// Largest payload of one read command; ReadPieces sends full 16-byte pieces and then one shorter
// last piece if needed.
constexpr int32_t kReadPiece = 16;
constexpr int32_t kWriteAlignment = 16;  // no write piece crosses a multiple of 16

using PasswordBytes = codec::SecretBytes<8>;

// Addresses and lengths travel in 16-bit fields. A value outside them is
// refused rather than narrowed: 65636 would otherwise write at 100.
constexpr int32_t kLargestFieldValue = 0xFFFF;

// Example: 0xFFFF passes, but 0x10000 and -1 fail. Passing is not enough on its own, because
// callers then narrow to int16_t, where a value of 0x8000 or more turns negative and is refused by
// their sign check.
bool FitsField(int32_t value) { return value >= 0 && value <= kLargestFieldValue; }

void ConvertPassword(std::string_view first, std::string_view second, PasswordBytes& password) {
  codec::HexWordsToBytes8(first, second, password.bytes);
}

// Sends `length` bytes from `source` to `address` in pieces of at most eight
// bytes, first up to the next multiple of 16, then in aligned pieces.
Status WritePieces(const KeyContext& key, std::span<const uint8_t> source, int32_t address,
                   int32_t length, const PasswordBytes& password, std::string_view path) {
  // Counts the bytes up to the next multiple of 16, capped at the length. Example: address 10 with
  // length 30 gives a head of 6, sent as one piece at 10; the other 24 bytes go as pieces of 8 at
  // 16, 24 and 32. At an aligned address the head is 16 or the length, so every piece still stays
  // inside one 16-byte block.
  const int32_t head = std::min(kWriteAlignment - address % kWriteAlignment, length);
  auto write_run = [&](int32_t offset, int32_t run) {
    for (int32_t done = 0; done < run; done += kWritePiece) {
      // The last piece of a run may be shorter than eight, as a 6-byte head is.
      const int32_t piece = std::min(kWritePiece, run - done);
      const Status status = CmdWriteMemory(key.bus, source.subspan(offset + done, piece),
                                           static_cast<int16_t>(address + offset + done),
                                           static_cast<int16_t>(piece), password.bytes, path);
      // Once one piece fails, no later piece is sent; the pieces already written stay written.
      if (status != kStatusOk) return status;
    }
    return kStatusOk;
  };
  // Nothing is sent for an empty or negative length; head is only used after this check.
  if (length <= 0) return kStatusOk;
  if (const Status status = write_run(0, head); status != kStatusOk) return status;
  return write_run(head, length - head);
}

// Reads `length` bytes from `address` in pieces of 16 bytes, unaligned.
Status ReadPieces(const KeyContext& key, std::span<uint8_t> destination, int32_t address,
                  int32_t length, const PasswordBytes& password, std::string_view path) {
  // Example: address 10 with length 40 reads 16 bytes at 10, 16 at 26 and 8 at 42. Unlike writes,
  // these pieces are not aligned.
  for (int32_t done = 0; done < length; done += kReadPiece) {
    const int32_t piece = std::min(kReadPiece, length - done);
    const Status status = CmdReadMemory(key.bus, destination.subspan(done, piece),
                                        static_cast<int16_t>(address + done),
                                        static_cast<int16_t>(piece), password.bytes, path);
    if (status != kStatusOk) return status;
  }
  return kStatusOk;
}

// The caller's area must hold the whole transfer; the script layer always
// sizes it so, and a short one is refused rather than overrun.
bool AreaHolds(size_t area_size, int32_t length) {
  // A length of zero or below needs no room. Example: a 16-byte area holds a length of 16 but not
  // 17.
  return length <= 0 || static_cast<size_t>(length) <= area_size;
}

// Writes the eight new password bytes at `address`, with the write authorised by the current
// password. Both passwords are converted before the lock is taken.
Status SetPassword(const KeyContext& key, int32_t address, std::string_view password_first,
                   std::string_view password_second, std::string_view new_first,
                   std::string_view new_second, std::string_view path) {
  PasswordBytes password;
  PasswordBytes new_password;
  ConvertPassword(password_first, password_second, password);
  ConvertPassword(new_first, new_second, new_password);
  platform::LockScope lock(key.lock);
  return CmdWriteMemory(key.bus, new_password.bytes, static_cast<int16_t>(address),
                        static_cast<int16_t>(new_password.bytes.size()), password.bytes, path);
}

}  // namespace

Status YWrite(const KeyContext& key, std::span<const uint8_t> source, int32_t address,
              int32_t length, std::string_view password_first, std::string_view password_second,
              std::string_view path) {
  if (!FitsField(address) || !FitsField(length)) return kStatusAddressOutOfRange;
  // After FitsField, only values from 0x8000 up change in this cast, and they turn negative.
  const int32_t a = static_cast<int16_t>(address);
  const int32_t n = static_cast<int16_t>(length);
  // The whole range must end at or before kYWriteEnd; a + n equal to kYWriteEnd is allowed.
  if (a < 0 || n < 0 || a + n > kYWriteEnd) return kStatusAddressOutOfRange;
  if (!AreaHolds(source.size(), n)) return kStatusTextTooLong;
  PasswordBytes password;
  ConvertPassword(password_first, password_second, password);
  platform::LockScope lock(key.lock);
  return WritePieces(key, source, a, n, password, path);
}

Status YRead(const KeyContext& key, std::span<uint8_t> destination, int32_t address, int32_t length,
             std::string_view password_first, std::string_view password_second,
             std::string_view path) {
  if (!FitsField(address) || !FitsField(length)) return kStatusAddressOutOfRange;
  const int32_t a = static_cast<int16_t>(address);
  const int32_t n = static_cast<int16_t>(length);
  // Same check as YWrite, but against kYReadEnd.
  if (a < 0 || n < 0 || a + n > kYReadEnd) return kStatusAddressOutOfRange;
  if (!AreaHolds(destination.size(), n)) return kStatusTextTooLong;
  PasswordBytes password;
  ConvertPassword(password_first, password_second, password);
  platform::LockScope lock(key.lock);
  return ReadPieces(key, destination, a, n, password, path);
}

Status YWriteString(const KeyContext& key, std::string_view text, int32_t address,
                    std::string_view password_first, std::string_view password_second,
                    std::string_view path) {
  if (!FitsField(address)) return kStatusAddressOutOfRange;
  const int32_t a = static_cast<int16_t>(address);
  if (a < 0) return kStatusAddressOutOfRange;
  PasswordBytes password;
  ConvertPassword(password_first, password_second, password);
  // Computed in 64 bits so that no text length wraps around.
  if (static_cast<int64_t>(a) + static_cast<int64_t>(text.size()) >= kStringAreaEnd) {
    // Unlike YWrite, the text must end strictly before kStringAreaEnd, and a text that is too long
    // gives kStatusTextTooLong rather than kStatusAddressOutOfRange.
    return kStatusTextTooLong;
  }
  // The text's bytes are sent as they are, with no terminating zero. An empty text passes the
  // checks and sends nothing.
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  platform::LockScope lock(key.lock);
  return WritePieces(key, bytes, a, static_cast<int32_t>(text.size()), password, path);
}

Status YReadString(const KeyContext& key, std::span<uint8_t> destination, int32_t address,
                   int32_t length, std::string_view password_first,
                   std::string_view password_second, std::string_view path) {
  if (!FitsField(address)) return kStatusAddressOutOfRange;
  const int32_t a = static_cast<int16_t>(address);
  if (a < 0) return kStatusAddressOutOfRange;
  PasswordBytes password;
  ConvertPassword(password_first, password_second, password);
  // The length is not checked against the 16-bit field here. The 64-bit sum keeps a large length
  // from wrapping, and as in YWriteString the end must stay strictly below kStringAreaEnd.
  if (static_cast<int64_t>(a) + length >= kStringAreaEnd) return kStatusTextTooLong;
  if (!AreaHolds(destination.size(), length)) return kStatusTextTooLong;
  platform::LockScope lock(key.lock);
  return ReadPieces(key, destination, a, length, password, path);
}

Status SetReadPassword(const KeyContext& key, std::string_view password_first,
                       std::string_view password_second, std::string_view new_first,
                       std::string_view new_second, std::string_view path) {
  // Uses the same routine as SetWritePassword; only the target address differs.
  return SetPassword(key, kReadPasswordAddress, password_first, password_second, new_first,
                     new_second, path);
}

Status SetWritePassword(const KeyContext& key, std::string_view password_first,
                        std::string_view password_second, std::string_view new_first,
                        std::string_view new_second, std::string_view path) {
  return SetPassword(key, kWritePasswordAddress, password_first, password_second, new_first,
                     new_second, path);
}

}  // namespace nptarvik6::device
