/*
 * Builds the calculation operations on top of the key commands: setting the 16-byte calculation
 * key as two 8-byte halves, calculating one block, and encrypting a whole text block by block. The
 * plain and New variants differ only in the command function they pass to the shared helpers. The
 * key-setting and block helpers hold the device lock around their commands. Text encryption takes
 * no lock of its own and relies on the block operation it calls.
 */
#include <algorithm>
#include <new>
#include <vector>

#include "codec/hex.h"
#include "codec/secure_wipe.h"
#include "device/key_commands.h"
#include "device/key_operations.h"

namespace nptarvik6::device {
namespace {

constexpr size_t kBlockSize = 8;
constexpr uint8_t kFirstHalfIndex = 0;   // carries key bytes 8-15, and is sent first
constexpr uint8_t kSecondHalfIndex = 1;  // carries key bytes 0-7

using SetCalCommand = Status (*)(platform::HidBus&, std::span<const uint8_t, 8>, uint8_t,
                                 std::string_view);
using CalCommand = Status (*)(platform::HidBus&, std::span<const uint8_t, 8>, std::span<uint8_t, 8>,
                              std::string_view);
using CalOperation = Status (*)(const KeyContext&, std::span<const uint8_t, 8>,
                                std::span<uint8_t, 8>, std::string_view);

// Both halves go under one lock hold, so no other user calculates with half a
// new key.
Status SetCalculationKey(const KeyContext& key, SetCalCommand set_half, std::string_view key_text,
                         std::string_view path) {
  // The hex text is converted before the lock is taken, so the lock is held only for the two
  // device exchanges.
  codec::SecretBytes<16> calculation_key;
  codec::HexToBytes16(key_text, calculation_key.bytes);
  const auto bytes = std::span(calculation_key.bytes);
  platform::LockScope lock(key.lock);
  // If the first half fails, its status is returned and the second half is never sent.
  if (const Status status = set_half(key.bus, bytes.subspan<8, 8>(), kFirstHalfIndex, path);
      status != kStatusOk) {
    return status;
  }
  return set_half(key.bus, bytes.subspan<0, 8>(), kSecondHalfIndex, path);
}

Status CalculateBlock(const KeyContext& key, CalCommand calculate,
                      std::span<const uint8_t, 8> input, std::span<uint8_t, 8> output,
                      std::string_view path) {
  platform::LockScope lock(key.lock);
  return calculate(key.bus, input, output, path);
}

// Each block takes the lock through the block operation, so other users may
// come between two blocks of one text.
Status EncryptText(const KeyContext& key, CalOperation calculate, std::string_view text,
                   std::string& hex, std::string_view path) {
  try {
    // Zero-filled, so the bytes after the copied text are zero. This gives the text a terminator
    // and pads the area to a whole block.
    std::vector<uint8_t> work(EncStringWorkSize(text.size()), 0);
    std::copy(text.begin(), text.end(), work.begin());
    // Only whole blocks are encrypted. For an 11-byte area, bytes 0-7 go to the key and bytes 8-10
    // stay plain.
    for (size_t offset = 0; offset + kBlockSize <= work.size(); offset += kBlockSize) {
      const auto block = std::span(work).subspan(offset).first<kBlockSize>();
      // Input and output are the same block, so each block is replaced in place. On failure the
      // function returns before `hex` is touched.
      if (const Status status = calculate(key, block, block, path); status != kStatusOk) {
        return status;
      }
    }
    // Two digits per byte plus one more character for BytesToHex, which pop_back then removes.
    std::string digits(2 * work.size() + 1, '\0');
    codec::BytesToHex(work, digits);
    digits.pop_back();
    hex = std::move(digits);
    return kStatusOk;
  } catch (const std::bad_alloc&) {
    return kStatusOutOfMemory;
  }
}

}  // namespace

// At least the text plus one byte, and never less than one block. For example, a 3-byte text gives
// 8 and a 10-byte text gives 11.
size_t EncStringWorkSize(size_t text_length) { return std::max(text_length + 1, kBlockSize); }

// SetCal_2 and SetCal_New differ only in which half-setting command they send.
Status SetCal_2(const KeyContext& key, std::string_view key_text, std::string_view path) {
  return SetCalculationKey(key, CmdSetCal, key_text, path);
}

Status SetCal_New(const KeyContext& key, std::string_view key_text, std::string_view path) {
  return SetCalculationKey(key, CmdSetCalNew, key_text, path);
}

Status Cal(const KeyContext& key, std::span<const uint8_t, 8> input, std::span<uint8_t, 8> output,
           std::string_view path) {
  return CalculateBlock(key, CmdCal, input, output, path);
}

Status Cal_New(const KeyContext& key, std::span<const uint8_t, 8> input,
               std::span<uint8_t, 8> output, std::string_view path) {
  return CalculateBlock(key, CmdCalNew, input, output, path);
}

Status EncString(const KeyContext& key, std::string_view text, std::string& hex,
                 std::string_view path) {
  return EncryptText(key, Cal, text, hex, path);
}

Status EncString_New(const KeyContext& key, std::string_view text, std::string& hex,
                     std::string_view path) {
  return EncryptText(key, Cal_New, text, hex, path);
}

}  // namespace nptarvik6::device
