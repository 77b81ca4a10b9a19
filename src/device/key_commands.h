// The key's command set. Each command is one self-contained exchange with one
// key: resolve the path (an empty path means the first attached key), open the
// key, send one request, fetch at most one answer, close, return a status.
// Commands take no lock; the key operations above them serialize the traffic.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "device/status.h"
#include "platform/hid_bus.h"

namespace nptarvik6::device {

using Password = std::span<const uint8_t, 8>;

Status CmdGetVersion(platform::HidBus& bus, int32_t& version, std::string_view path);
Status CmdGetVersionEx(platform::HidBus& bus, int32_t& version, std::string_view path);
Status CmdGetId(platform::HidBus& bus, uint32_t& first, uint32_t& second, std::string_view path);

// The value commands leave an answer on the key for CmdReadValue; no answer is
// fetched.
using WriteValueCommand = Status (*)(platform::HidBus&, uint32_t, std::string_view);
Status CmdWriteValue(platform::HidBus& bus, uint32_t value, std::string_view path);
Status CmdWriteValue2(platform::HidBus& bus, uint32_t value, std::string_view path);
Status CmdWriteValueNew(platform::HidBus& bus, uint32_t value, std::string_view path);
Status CmdWriteValue2New(platform::HidBus& bus, uint32_t value, std::string_view path);
// Only fetches: the key's pending answer, normally to the latest value command.
Status CmdReadValue(platform::HidBus& bus, uint32_t& answer, std::string_view path);

// `output` may be the same area as `input`; it is written whenever an answer
// arrived, also when the status is kStatusBadAcknowledge.
Status CmdCal(platform::HidBus& bus, std::span<const uint8_t, 8> input,
              std::span<uint8_t, 8> output, std::string_view path);
Status CmdCalNew(platform::HidBus& bus, std::span<const uint8_t, 8> input,
                 std::span<uint8_t, 8> output, std::string_view path);
Status CmdSetCal(platform::HidBus& bus, std::span<const uint8_t, 8> key_half, uint8_t half_index,
                 std::string_view path);
Status CmdSetCalNew(platform::HidBus& bus, std::span<const uint8_t, 8> key_half, uint8_t half_index,
                    std::string_view path);

// Reads `length` (1 to 16) bytes at `address` into `data`; addresses 0 to 2030.
Status CmdReadMemory(platform::HidBus& bus, std::span<uint8_t> data, int16_t address,
                     int16_t length, Password password, std::string_view path);
// Writes `length` (1 to 8) bytes of `data` at `address`; the last byte may be
// at most address 2048.
Status CmdWriteMemory(platform::HidBus& bus, std::span<const uint8_t> data, int16_t address,
                      int16_t length, Password password, std::string_view path);

Status CmdReset(platform::HidBus& bus, std::string_view path);

}  // namespace nptarvik6::device
