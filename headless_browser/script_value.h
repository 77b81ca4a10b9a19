// A script value as the host's engine sees it. It owns its contents: a string
// is a copy, and an object is held by one reference counted as the host's, so
// the host can tell the page's references from the plug-in's.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "npapi/npapi.h"

namespace nptarvik6::headless {

namespace internal {
class BrowserState;
}

struct ScriptValue {
  NPVariantType type = NPVariantType_Void;
  bool boolean = false;
  int32_t int32 = 0;
  double number = 0;
  std::string text;
  NPObject* object = nullptr;

  ScriptValue() = default;
  ScriptValue(const ScriptValue& other);
  ScriptValue(ScriptValue&& other) noexcept;
  ScriptValue& operator=(const ScriptValue& other);
  ScriptValue& operator=(ScriptValue&& other) noexcept;
  ~ScriptValue();

  static ScriptValue Void();
  static ScriptValue Null();
  static ScriptValue Bool(bool value);
  static ScriptValue Int(int32_t value);
  static ScriptValue Number(double value);
  static ScriptValue String(std::string value);
  // Takes a new reference (NPN_RetainObject semantics). A null object gives Null.
  static ScriptValue Object(NPObject* object);
  // Takes over a reference the caller already holds, as the engine does with an
  // object a hook returned. A null object gives Null.
  static ScriptValue AdoptObject(NPObject* object);

  bool is_void() const { return type == NPVariantType_Void; }
  bool is_null() const { return type == NPVariantType_Null; }
  bool is_bool() const { return type == NPVariantType_Bool; }
  bool is_int32() const { return type == NPVariantType_Int32; }
  bool is_double() const { return type == NPVariantType_Double; }
  bool is_number() const { return is_int32() || is_double(); }
  bool is_string() const { return type == NPVariantType_String; }
  bool is_object() const { return type == NPVariantType_Object; }
  // Int32 or Double as a double; 0 for anything else.
  double as_number() const;

  // "Void", "Int32(7)", "String(\"a\")", "Object(0x...)": for failure messages.
  std::string Describe() const;

  friend bool operator==(const ScriptValue& a, const ScriptValue& b);

 private:
  friend class internal::BrowserState;
  // Wraps an object whose reference accounting the session has already done.
  static ScriptValue Wrap(NPObject* object);
  void Reset() noexcept;
};

// GoogleTest prints values through this.
void PrintTo(const ScriptValue& value, std::ostream* out);

}  // namespace nptarvik6::headless
