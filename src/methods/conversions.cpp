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

namespace {

// Every byte but a UTF-8 continuation byte starts a character or an ill-formed
// piece of its own, so cuts before such bytes never split a character.
bool StartsCharacter(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

}  // namespace

std::string_view BoundedPart(std::string_view utf8, TextBound bound) {
  if (bound.part == TextBound::Part::kWhole || utf8.size() <= bound.characters) return utf8;
  size_t seen = 0;
  if (bound.part == TextBound::Part::kFirst) {
    for (size_t i = 0; i < utf8.size(); ++i) {
      if (StartsCharacter(utf8[i]) && seen++ == bound.characters) return utf8.substr(0, i);
    }
    return utf8;
  }
  for (size_t i = utf8.size(); i-- > 0;) {
    if (StartsCharacter(utf8[i]) && ++seen == bound.characters) return utf8.substr(i);
  }
  return utf8;
}

bool VariantToAnsi(ObjectState& state, const MethodEnvironment& environment, const NPVariant& value,
                   AnsiText& text, TextBound bound) {
  if (value.type != NPVariantType_String || value.value.stringValue.UTF8Characters == nullptr) {
    state.last_error = kStatusEmptyText;
    return false;
  }
  std::string_view utf8(value.value.stringValue.UTF8Characters, value.value.stringValue.UTF8Length);
  // A part kept from the start can be cut before the zero byte is looked for:
  // the result is the same, and the rest of a huge text is never read.
  if (bound.part == TextBound::Part::kFirst) utf8 = BoundedPart(utf8, bound);
  // Every user reads the text up to its first zero byte, and only U+0000
  // becomes a zero byte in any code page; a text that ends before it begins is
  // as empty as "" and must not reach the key as the first key's path or as a
  // password of zeros.
  utf8 = utf8.substr(0, utf8.find('\0'));
  if (utf8.empty()) {
    state.last_error = kStatusEmptyText;
    return false;
  }
  if (bound.part == TextBound::Part::kLast) utf8 = BoundedPart(utf8, bound);
  try {
    if (!environment.code_page.Utf8ToAnsi(utf8, text.storage())) {
      state.last_error = kStatusOutOfMemory;
      return false;
    }
  } catch (const std::bad_alloc&) {
    state.last_error = kStatusOutOfMemory;
    return false;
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
      static_cast<char*>(environment.allocate_text(static_cast<uint32_t>(utf8.size() + 1)));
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
