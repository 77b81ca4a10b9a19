// The serialized key operations, one per key method of the scripted object and
// named after it. Each checks and converts its arguments, takes the device lock,
// runs its device commands (stopping at the first failure), releases the lock
// and returns the first failing status or 0. Argument checks run before the lock
// is taken. The text encryptions take the lock once per block instead.
//
// Paths are ANSI texts naming one key as the searches return them; an empty
// path selects the first attached key.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "device/status.h"
#include "platform/device_lock.h"
#include "platform/hid_bus.h"

namespace nptarvik6::device {

// What every operation works with: the bus the keys are on and the lock that
// serializes their traffic.
struct KeyContext {
  platform::HidBus& bus;
  platform::DeviceLock& lock;
};

// Key memory as the operations address it.
inline constexpr int32_t kReadPasswordAddress = 2032;
inline constexpr int32_t kWritePasswordAddress = 2040;
inline constexpr int32_t kYWriteEnd = 2032;      // YWrite: address + length at most this
inline constexpr int32_t kYReadEnd = 2040;       // YRead: address + length at most this
inline constexpr int32_t kStringAreaEnd = 2032;  // string ranges must end before this

// Queries, values, searches and reset.
Status GetVersion(const KeyContext& key, int32_t& version, std::string_view path);
Status GetVersionEx(const KeyContext& key, int32_t& version, std::string_view path);
Status GetID(const KeyContext& key, uint32_t& first, uint32_t& second, std::string_view path);
Status sRead(const KeyContext& key, uint32_t& value, std::string_view path);
Status sWrite(const KeyContext& key, uint32_t value, std::string_view path);
Status sWrite_2(const KeyContext& key, uint32_t value, std::string_view path);
Status sWriteEx(const KeyContext& key, uint32_t value, uint32_t& answer, std::string_view path);
Status sWrite_2Ex(const KeyContext& key, uint32_t value, uint32_t& answer, std::string_view path);
Status sWriteEx_New(const KeyContext& key, uint32_t value, uint32_t& answer, std::string_view path);
Status sWrite_2Ex_New(const KeyContext& key, uint32_t value, uint32_t& answer,
                      std::string_view path);
Status FindPort(const KeyContext& key, int32_t index, platform::KeyPath& path);
Status FindPort_2(const KeyContext& key, int32_t start_index, uint32_t value, uint32_t expected,
                  platform::KeyPath& path);
Status FindPort_3(const KeyContext& key, int32_t start_index, uint32_t value, uint32_t expected,
                  platform::KeyPath& path);
Status ReSet(const KeyContext& key, std::string_view path);

// Memory. Addresses and the lengths of YWrite and YRead count only in their
// low 16 bits (signed); byte i of an area goes to or comes from address + i.
// Passwords are two hex texts (first half, second half).
Status YWrite(const KeyContext& key, std::span<const uint8_t> source, int32_t address,
              int32_t length, std::string_view password_first, std::string_view password_second,
              std::string_view path);
Status YRead(const KeyContext& key, std::span<uint8_t> destination, int32_t address, int32_t length,
             std::string_view password_first, std::string_view password_second,
             std::string_view path);
// Writes the text's bytes without a terminator.
Status YWriteString(const KeyContext& key, std::string_view text, int32_t address,
                    std::string_view password_first, std::string_view password_second,
                    std::string_view path);
// Reads exactly `length` bytes and adds no terminator.
Status YReadString(const KeyContext& key, std::span<uint8_t> destination, int32_t address,
                   int32_t length, std::string_view password_first,
                   std::string_view password_second, std::string_view path);
Status SetReadPassword(const KeyContext& key, std::string_view password_first,
                       std::string_view password_second, std::string_view new_first,
                       std::string_view new_second, std::string_view path);
Status SetWritePassword(const KeyContext& key, std::string_view password_first,
                        std::string_view password_second, std::string_view new_first,
                        std::string_view new_second, std::string_view path);

// Calculation. The key text has up to 32 hex digits (zero-filled at the end).
Status SetCal_2(const KeyContext& key, std::string_view key_text, std::string_view path);
Status SetCal_New(const KeyContext& key, std::string_view key_text, std::string_view path);
Status Cal(const KeyContext& key, std::span<const uint8_t, 8> input, std::span<uint8_t, 8> output,
           std::string_view path);
Status Cal_New(const KeyContext& key, std::span<const uint8_t, 8> input,
               std::span<uint8_t, 8> output, std::string_view path);
// Encrypts the text and its terminator block by block on the key; `hex` gets
// the uppercase hex form of the whole work area, and is written only on success.
Status EncString(const KeyContext& key, std::string_view text, std::string& hex,
                 std::string_view path);
Status EncString_New(const KeyContext& key, std::string_view text, std::string& hex,
                     std::string_view path);

// The size of EncString's work area for a text of `text_length` bytes.
size_t EncStringWorkSize(size_t text_length);

}  // namespace nptarvik6::device
