// Key searches: discovery combined with commands. Each fills a caller's KeyPath
// area; the path is meaningful only when the status is 0.
#pragma once

#include <cstdint>

#include "device/status.h"
#include "platform/hid_bus.h"

namespace nptarvik6::device {

Status FindKeyByIndex(platform::HidBus& bus, int32_t index, platform::KeyPath& path);

// The first key from `start_index` on (indices up to 126) whose answer to
// `value` equals `expected`; CmdWriteValue (or CmdWriteValueNew) then
// CmdReadValue per key. A key that fails to take the value or to answer ends the
// whole search with its status.
Status FindKeyByAnswer(platform::HidBus& bus, int32_t start_index, uint32_t value,
                       uint32_t expected, platform::KeyPath& path);
Status FindKeyByAnswerNew(platform::HidBus& bus, int32_t start_index, uint32_t value,
                          uint32_t expected, platform::KeyPath& path);

}  // namespace nptarvik6::device
