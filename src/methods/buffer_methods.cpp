// Byte access to the object's two buffers. They touch no key, and a call that
// succeeds leaves the status of the call before in place.
#include <span>

#include "methods/arguments.h"
#include "methods/method_table.h"

namespace nptarvik6::methods {
namespace {

// An index taken as unsigned, so a negative one is always out of range.
bool Reachable(int32_t index, uint32_t last_index) {
  return static_cast<uint32_t>(index) <= last_index;
}

bool GetByte(ObjectState& state, const MethodEnvironment& environment, const NPVariant* args,
             uint32_t arg_count, NPVariant* result, std::span<const uint8_t> buffer,
             uint32_t last_index) {
  Arguments arguments(state, environment, args, arg_count);
  if (!arguments.Require(1)) return true;
  const int32_t index = arguments.Number(0);
  if (!Reachable(index, last_index)) {
    state.last_error = kStatusGetIndexOutOfRange;
    return true;
  }
  SetInt32(*result, buffer[static_cast<size_t>(index)]);
  return true;
}

// The value comes before the index.
bool SetByte(ObjectState& state, const MethodEnvironment& environment, const NPVariant* args,
             uint32_t arg_count, NPVariant* result, std::span<uint8_t> buffer,
             uint32_t last_index) {
  Arguments arguments(state, environment, args, arg_count);
  if (!arguments.Require(2)) return true;
  const int32_t index = arguments.Number(1);
  if (!Reachable(index, last_index)) {
    state.last_error = kStatusSetIndexOutOfRange;
    return true;
  }
  buffer[static_cast<size_t>(index)] = static_cast<uint8_t>(arguments.Number(0) & 0xFF);
  SetInt32(*result, 0);
  return true;
}

constexpr uint32_t kBlockBufferLastIndex = kBlockBufferSize - 1;

}  // namespace

NPTARVIK6_METHOD(GetBuf) {
  return GetByte(state, environment, args, arg_count, result, state.data_buffer,
                 kDataBufferLastIndex);
}

NPTARVIK6_METHOD(SetBuf) {
  return SetByte(state, environment, args, arg_count, result, state.data_buffer,
                 kDataBufferLastIndex);
}

NPTARVIK6_METHOD(GetEncBuf) {
  return GetByte(state, environment, args, arg_count, result, state.block_buffer,
                 kBlockBufferLastIndex);
}

NPTARVIK6_METHOD(SetEncBuf) {
  return SetByte(state, environment, args, arg_count, result, state.block_buffer,
                 kBlockBufferLastIndex);
}

}  // namespace nptarvik6::methods
