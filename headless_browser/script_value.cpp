/*
 * Keeps the ownership rules of ScriptValue: at most one host-counted reference per value, taken on
 * copy and by Object, handed over on move, and dropped by Reset. Copy assignment builds a
 * temporary and moves it in, so its retain comes before the old object is released. Moves leave
 * the source Void with no object, so its destructor releases nothing. Describe and operator== read
 * only the field the type selects, so stale data in the other fields never shows in messages or
 * comparisons.
 */
#include "headless_browser/script_value.h"

#include <cstdio>
#include <ostream>
#include <utility>

#include "headless_browser/browser_state.h"

namespace nptarvik6::headless {

ScriptValue::ScriptValue(const ScriptValue& other)
    : type(other.type),
      boolean(other.boolean),
      int32(other.int32),
      number(other.number),
      text(other.text),
      object(other.object) {
  // A copy is a second owner, so it takes its own host reference; sharing the pointer alone would
  // release it twice.
  if (object != nullptr) internal::RetainForHost(object);
}

ScriptValue::ScriptValue(ScriptValue&& other) noexcept
    : type(other.type),
      boolean(other.boolean),
      int32(other.int32),
      number(other.number),
      text(std::move(other.text)),
      object(std::exchange(other.object, nullptr)) {
  // The source keeps its other fields but becomes Void with no object, so its destructor does
  // nothing.
  other.type = NPVariantType_Void;
}

ScriptValue& ScriptValue::operator=(const ScriptValue& other) {
  if (this != &other) {
    // Copying first leaves *this unchanged if the copy throws, and retains the new object before
    // Reset drops the old one, which matters when both are the same object.
    ScriptValue copy(other);
    *this = std::move(copy);
  }
  return *this;
}

ScriptValue& ScriptValue::operator=(ScriptValue&& other) noexcept {
  if (this != &other) {
    // Releases what this value held before taking over; the source's pointer is swapped out, so
    // the reference moves rather than doubles.
    Reset();
    type = std::exchange(other.type, NPVariantType_Void);
    boolean = other.boolean;
    int32 = other.int32;
    number = other.number;
    text = std::move(other.text);
    object = std::exchange(other.object, nullptr);
  }
  return *this;
}

ScriptValue::~ScriptValue() { Reset(); }

void ScriptValue::Reset() noexcept {
  // Cleared before the release: a deallocate hook may run and must not see
  // this value still pointing at its object.
  NPObject* held = std::exchange(object, nullptr);
  type = NPVariantType_Void;
  if (held != nullptr) internal::ReleaseFromHost(held);
}

ScriptValue ScriptValue::Void() { return ScriptValue(); }

ScriptValue ScriptValue::Null() {
  ScriptValue v;
  v.type = NPVariantType_Null;
  return v;
}

ScriptValue ScriptValue::Bool(bool value) {
  ScriptValue v;
  v.type = NPVariantType_Bool;
  v.boolean = value;
  return v;
}

ScriptValue ScriptValue::Int(int32_t value) {
  ScriptValue v;
  v.type = NPVariantType_Int32;
  v.int32 = value;
  return v;
}

ScriptValue ScriptValue::Number(double value) {
  ScriptValue v;
  v.type = NPVariantType_Double;
  v.number = value;
  return v;
}

ScriptValue ScriptValue::String(std::string value) {
  ScriptValue v;
  v.type = NPVariantType_String;
  v.text = std::move(value);
  return v;
}

ScriptValue ScriptValue::Object(NPObject* object) {
  // Null rather than an Object holding nullptr, so no Object made by these factories holds a null
  // pointer.
  if (object == nullptr) return Null();
  internal::RetainForHost(object);
  return Wrap(object);
}

ScriptValue ScriptValue::AdoptObject(NPObject* object) {
  if (object == nullptr) return Null();
  // The caller's existing reference is recorded as the host's; no new reference is taken.
  internal::AdoptForHost(object);
  return Wrap(object);
}

ScriptValue ScriptValue::Wrap(NPObject* object) {
  ScriptValue v;
  v.type = NPVariantType_Object;
  v.object = object;
  return v;
}

double ScriptValue::as_number() const {
  // Int32 7 gives 7.0; a String "7" gives 0, as does Bool true.
  if (is_int32()) return int32;
  if (is_double()) return number;
  return 0;
}

std::string ScriptValue::Describe() const {
  switch (type) {
    case NPVariantType_Void:
      return "Void";
    case NPVariantType_Null:
      return "Null";
    case NPVariantType_Bool:
      return boolean ? "Bool(true)" : "Bool(false)";
    case NPVariantType_Int32:
      return "Int32(" + std::to_string(int32) + ")";
    case NPVariantType_Double: {
      char buffer[40];
      // %.17g prints enough digits to tell distinct doubles apart, e.g. 0.1 shows as
      // 0.10000000000000001.
      std::snprintf(buffer, sizeof buffer, "Double(%.17g)", number);
      return buffer;
    }
    case NPVariantType_String:
      return "String(\"" + text + "\")";
    case NPVariantType_Object: {
      char buffer[40];
      std::snprintf(buffer, sizeof buffer, "Object(%p)", static_cast<void*>(object));
      return buffer;
    }
  }
  // Reached for a type value none of the cases name, e.g. 99 gives "Invalid(99)".
  return "Invalid(" + std::to_string(static_cast<int>(type)) + ")";
}

bool operator==(const ScriptValue& a, const ScriptValue& b) {
  // Different types never compare equal, even with the same number: Int32(1) differs from
  // Double(1).
  if (a.type != b.type) return false;
  switch (a.type) {
    case NPVariantType_Bool:
      return a.boolean == b.boolean;
    case NPVariantType_Int32:
      return a.int32 == b.int32;
    case NPVariantType_Double:
      return a.number == b.number;
    case NPVariantType_String:
      return a.text == b.text;
    case NPVariantType_Object:
      // Objects compare by identity, not by contents.
      return a.object == b.object;
    default:
      // Void, Null and any other type compare equal on the type alone, since they carry no
      // payload.
      return true;
  }
}

void PrintTo(const ScriptValue& value, std::ostream* out) { *out << value.Describe(); }

}  // namespace nptarvik6::headless
