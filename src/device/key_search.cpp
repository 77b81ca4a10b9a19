/*
 * Finds key paths on the bus, either directly by index or by probing keys in index order. Each
 * probe sends a value command and reads back that key's answer, stopping at the first one that
 * matches. Both ways go through the bus's FindKeyPath. The probe addresses its two commands by the
 * path it has just found.
 */
#include "device/key_search.h"

#include "device/key_commands.h"

namespace nptarvik6::device {
namespace {

// Indices searched by answer: 0 to 126.
constexpr int32_t kSearchIndexEnd = 127;

Status SearchByAnswer(platform::HidBus& bus, WriteValueCommand write_value, int32_t start_index,
                      uint32_t value, uint32_t expected, platform::KeyPath& path) {
  // A start index outside 0 to 126 runs no probe and goes straight to the cleared path and
  // kStatusNoKey.
  for (int32_t index = start_index; index >= 0 && index < kSearchIndexEnd; ++index) {
    // The first index with no key ends the search, so keys at higher indices are never tried.
    if (!bus.FindKeyPath(index, path)) return kStatusNoKey;
    const std::string_view found = platform::PathText(path);
    if (const Status status = write_value(bus, value, found); status != kStatusOk) return status;
    uint32_t answer = 0;
    if (const Status status = CmdReadValue(bus, answer, found); status != kStatusOk) {
      return status;
    }
    if (answer == expected) return kStatusOk;
  }
  // Cleared only after every index up to 126 answered with something else.
  path.fill('\0');
  return kStatusNoKey;
}

}  // namespace

Status FindKeyByIndex(platform::HidBus& bus, int32_t index, platform::KeyPath& path) {
  // Cleared first, so any part that FindKeyPath does not write stays zero.
  path.fill('\0');
  return bus.FindKeyPath(index, path) ? kStatusOk : kStatusNoKey;
}

Status FindKeyByAnswer(platform::HidBus& bus, int32_t start_index, uint32_t value,
                       uint32_t expected, platform::KeyPath& path) {
  return SearchByAnswer(bus, CmdWriteValue, start_index, value, expected, path);
}

Status FindKeyByAnswerNew(platform::HidBus& bus, int32_t start_index, uint32_t value,
                          uint32_t expected, platform::KeyPath& path) {
  return SearchByAnswer(bus, CmdWriteValueNew, start_index, value, expected, path);
}

}  // namespace nptarvik6::device
