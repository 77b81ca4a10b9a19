#include "methods/conversions.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "codec/secure_wipe.h"

namespace nptarvik6::methods {

AnsiText::~AnsiText() { codec::SecureWipe(std::span<char>(text_.data(), text_.size())); }

int32_t VariantToInt32(const NPVariant& value) {
  switch (value.type) {
    case NPVariantType_Double: {
      const double number = std::trunc(value.value.doubleValue);
      // NaN fails both comparisons and lands here too.
      if (!(number >= std::numeric_limits<int32_t>::min() &&
            number <= std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::min();
      }
      return static_cast<int32_t>(number);
    }
    case NPVariantType_Int32:
      return value.value.intValue;
    case NPVariantType_Bool:
      return value.value.boolValue ? 1 : 0;
    default:
      return 0;
  }
}

bool VariantToAnsi(ObjectState& state, const MethodEnvironment& environment, const NPVariant& value,
                   AnsiText& text) {
  if (value.type != NPVariantType_String || value.value.stringValue.UTF8Length == 0 ||
      value.value.stringValue.UTF8Characters == nullptr) {
    state.last_error = kStatusEmptyText;
    return false;
  }
  const std::string_view utf8(value.value.stringValue.UTF8Characters,
                              value.value.stringValue.UTF8Length);
  try {
    if (!environment.code_page.Utf8ToAnsi(utf8, text.storage())) {
      state.last_error = kStatusOutOfMemory;
      return false;
    }
  } catch (const std::bad_alloc&) {
    state.last_error = kStatusOutOfMemory;
    return false;
  }
  // Every user reads the text up to its first zero byte.
  if (const size_t end = text.storage().find('\0'); end != std::string::npos) {
    codec::SecureWipe(std::span<char>(text.storage().data() + end, text.storage().size() - end));
    text.storage().resize(end);
  }
  state.last_error = kStatusOk;
  return true;
}

Status AnsiToVariant(const MethodEnvironment& environment, std::string_view ansi,
                     NPVariant& result) {
  ansi = ansi.substr(0, ansi.find('\0'));
  std::string utf8;
  try {
    if (!environment.code_page.AnsiToUtf8(ansi, utf8)) return kStatusOutOfMemory;
  } catch (const std::bad_alloc&) {
    return kStatusOutOfMemory;
  }
  utf8.resize(std::strlen(utf8.c_str()));
  if (utf8.size() >= std::numeric_limits<uint32_t>::max()) return kStatusOutOfMemory;
  auto* block =
      static_cast<char*>(environment.browser_alloc(static_cast<uint32_t>(utf8.size() + 1)));
  if (block == nullptr) return kStatusOutOfMemory;
  std::memcpy(block, utf8.c_str(), utf8.size() + 1);
  result.type = NPVariantType_String;
  result.value.stringValue.UTF8Characters = block;
  result.value.stringValue.UTF8Length = static_cast<uint32_t>(utf8.size());
  return kStatusOk;
}

void SetInt32(NPVariant& result, int32_t value) {
  result.type = NPVariantType_Int32;
  result.value.intValue = value;
}

}  // namespace nptarvik6::methods
