// Conversions between script values and what the key operations take: 32-bit
// integers and zero-terminated texts in the system ANSI code page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "device/key_operations.h"
#include "device/status.h"
#include "methods/method_environment.h"
#include "methods/object_state.h"
#include "npapi/npapi.h"
#include "platform/hid_bus.h"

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

// How much of a text argument can matter to its method. Only that part is
// converted, so a huge text costs no more than a short one. Each character,
// and each ill-formed piece of UTF-8, gives at least one byte in every ANSI
// code page, so `characters` of them stand for at least that many bytes.
struct TextBound {
  enum class Part { kWhole, kFirst, kLast };
  Part part = Part::kWhole;
  size_t characters = 0;
};

// Cipher texts and texts to encrypt: every byte counts.
inline constexpr TextBound kWholeText{};
// A path of kKeyPathSize bytes or more cannot name a key.
inline constexpr TextBound kPathText{TextBound::Part::kFirst, platform::kKeyPathSize};
// Only the last eight digits of a password half count.
inline constexpr TextBound kPasswordText{TextBound::Part::kLast, 8};
// Only the first 32 digits of a calculation key count.
inline constexpr TextBound kCalculationKeyText{TextBound::Part::kFirst, 32};
// A text of kStringAreaEnd bytes or more cannot be stored in the string area.
inline constexpr TextBound kStringAreaText{TextBound::Part::kFirst,
                                           static_cast<size_t>(device::kStringAreaEnd)};

// The part of `utf8` that `bound` keeps, cut at character boundaries.
std::string_view BoundedPart(std::string_view utf8, TextBound bound);

// Double: truncated toward zero; NaN, infinities and values outside the int32
// range give INT32_MIN. Int32: the number. Bool: 0 or 1. Anything else: 0.
int32_t VariantToInt32(const NPVariant& value);

// Converts the part of a String argument that `bound` keeps from UTF-8 to
// ANSI; the text ends at its first zero byte. Writes `state.last_error`: 0 on
// success; kStatusEmptyText for a value that is not a String or a text that is
// empty up to its first zero byte; kStatusOutOfMemory when a buffer cannot be
// had.
bool VariantToAnsi(ObjectState& state, const MethodEnvironment& environment, const NPVariant& value,
                   AnsiText& text, TextBound bound);

// Makes `result` a String holding `ansi` (up to its first zero byte) in UTF-8,
// allocated with the environment's text allocator. Returns 0, or
// kStatusOutOfMemory with `result` untouched.
Status AnsiToVariant(const MethodEnvironment& environment, std::string_view ansi,
                     NPVariant& result);

void SetInt32(NPVariant& result, int32_t value);

}  // namespace nptarvik6::methods
