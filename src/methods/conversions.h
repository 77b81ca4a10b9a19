// Conversions between script values and what the key operations take: 32-bit
// integers and zero-terminated texts in the system ANSI code page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "device/status.h"
#include "methods/method_environment.h"
#include "methods/object_state.h"
#include "npapi/npapi.h"

namespace nptarvik6::methods {

// A converted text argument. It ends at its first zero byte, as every user of
// it reads it, and it is wiped when released, since it may be a password.
class AnsiText {
 public:
  AnsiText() = default;
  AnsiText(const AnsiText&) = delete;
  AnsiText& operator=(const AnsiText&) = delete;
  ~AnsiText();

  std::string_view view() const { return text_; }
  std::string& storage() { return text_; }

 private:
  std::string text_;
};

// Double: truncated toward zero; NaN, infinities and values outside the int32
// range give INT32_MIN. Int32: the number. Bool: 0 or 1. Anything else: 0.
int32_t VariantToInt32(const NPVariant& value);

// Converts a String argument from UTF-8 to ANSI. Writes `state.last_error`:
// 0 on success; kStatusEmptyText for an empty text or a value that is not a
// String; kStatusOutOfMemory when a buffer cannot be had.
bool VariantToAnsi(ObjectState& state, const MethodEnvironment& environment, const NPVariant& value,
                   AnsiText& text);

// Makes `result` a String holding `ansi` (up to its first zero byte) in UTF-8,
// allocated with the browser's allocator. Returns 0, or kStatusOutOfMemory with
// `result` untouched.
Status AnsiToVariant(const MethodEnvironment& environment, std::string_view ansi,
                     NPVariant& result);

void SetInt32(NPVariant& result, int32_t value);

}  // namespace nptarvik6::methods
