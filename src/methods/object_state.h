// What a scripted key object keeps between calls: the status of its last method
// call and its two byte buffers. All start at zero.
#pragma once

#include <array>
#include <cstdint>

#include "device/status.h"

namespace nptarvik6::methods {

inline constexpr size_t kDataBufferSize = 2048;
inline constexpr int32_t kDataBufferLastIndex = 2031;  // scripts reach 0 to 2031
inline constexpr size_t kBlockBufferSize = 8;

struct ObjectState {
  Status last_error = kStatusOk;
  std::array<uint8_t, kDataBufferSize> data_buffer{};
  std::array<uint8_t, kBlockBufferSize> block_buffer{};
};

}  // namespace nptarvik6::methods
