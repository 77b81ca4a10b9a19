/*
 * Implements the engine side of the headless browser on top of one BrowserState session: the
 * library and instance lifecycle calls, and the script operations that drive NPClass hooks
 * directly. Every call that can enter plug-in code first opens a BrowserState::Scope, which makes
 * this session current so the NPN_* services the plug-in calls back reach it. Script operations
 * resolve their target with Target, lend arguments through Arguments, and pass the hook's result
 * to BrowserState::TakeResult, which converts it and frees or adopts whatever the plug-in
 * returned. The reporting accessors and fault injection forward straight to the session.
 */
#include "headless_browser/browser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "headless_browser/browser_state.h"
#include "headless_browser/identifiers.h"

namespace nptarvik6::headless {
namespace {

using internal::BrowserState;

// Arguments as the engine lends them to a hook: strings copied into heap
// buffers of exactly their length with no terminator, so a plug-in that reads
// past the end or relies on a NUL is caught by the sanitizers.
class Arguments {
 public:
  // Builds one NPVariant per value. Each string gets a private copy owned by strings_, so the
  // variant's pointer stays valid for as long as the Arguments object lives. Objects are passed as
  // the same pointer with no retain, since the arguments are only lent. Every other type goes
  // through ScalarVariant, which applies the session's number mode. The finished array is then
  // copied byte for byte into snapshot_ so that Unchanged can compare against it.
  Arguments(const std::vector<ScriptValue>& values, const BrowserState& session) {
    variants_.reserve(values.size());
    for (const ScriptValue& value : values) {
      NPVariant variant{};
      switch (value.type) {
        case NPVariantType_String: {
          // Exactly size() bytes and no more: an empty string gets a zero-length allocation, and
          // nothing is written past the last character.
          auto buffer = std::make_unique<char[]>(value.text.size());
          std::memcpy(buffer.get(), value.text.data(), value.text.size());
          variant.type = NPVariantType_String;
          variant.value.stringValue.UTF8Characters = buffer.get();
          variant.value.stringValue.UTF8Length = static_cast<uint32_t>(value.text.size());
          strings_.push_back(std::move(buffer));
          break;
        }
        case NPVariantType_Object:
          variant.type = NPVariantType_Object;
          variant.value.objectValue = value.object;
          break;
        default:
          variant = session.ScalarVariant(value);
          break;
      }
      variants_.push_back(variant);
    }
    // The snapshot covers only the variant structs (type, pointer, length, scalar bits), not the
    // string bytes they point to.
    snapshot_.resize(variants_.size() * sizeof(NPVariant));
    if (!variants_.empty()) std::memcpy(snapshot_.data(), variants_.data(), snapshot_.size());
  }

  // nullptr when there are no arguments, so a hook sees a null argv with argc 0 rather than a
  // pointer into an empty vector.
  const NPVariant* data() const { return variants_.empty() ? nullptr : variants_.data(); }
  uint32_t count() const { return static_cast<uint32_t>(variants_.size()); }

  // The arguments are the engine's; a hook gets them const.
  bool Unchanged() const {
    // An empty list gives a hook nothing it could write through, so it counts as unchanged without
    // touching the empty snapshot.
    return variants_.empty() ||
           std::memcmp(snapshot_.data(), variants_.data(), snapshot_.size()) == 0;
  }

 private:
  // Owns the string copies; they are destroyed with the Arguments, after the hook has returned.
  std::vector<std::unique_ptr<char[]>> strings_;
  std::vector<NPVariant> variants_;
  std::vector<unsigned char> snapshot_;
};

// The object script acts on, or nullptr: a non-object is a TypeError in script,
// a stale or foreign pointer is reported.
NPObject* Target(BrowserState& session, const ScriptValue& value, const char* operation) {
  // A non-object, or an object value holding nullptr, gives nullptr without a violation; script
  // would simply throw.
  if (!value.is_object() || value.object == nullptr) return nullptr;
  // CheckObject records a violation for a pointer the session does not hold live, for example one
  // whose count already reached zero.
  if (!session.CheckObject(value.object, std::string("engine ") + operation)) return nullptr;
  return value.object;
}

// Label used in violation messages; for example, hook "invoke" with name "add" gives
// invoke("add").
std::string HookName(const char* hook, const std::string& name) {
  return std::string(hook) + "(\"" + name + "\")";
}

// Lends the arguments to `hook`, then takes its result the engine's way. The
// result is released even when the hook fails, as WebKit does.
template <typename F>
CallResult RunHook(BrowserState& session, const std::string& hook_name,
                   const std::vector<ScriptValue>& args, F&& hook) {
  Arguments lent(args, session);
  NPVariant result{};
  // result starts zeroed, which is Void, so a hook that returns without writing it hands back
  // Void.
  const bool ok = hook(lent.data(), lent.count(), &result);
  if (!lent.Unchanged()) session.Violation(hook_name, ": changed the engine's arguments");
  // Taken before ok is looked at, so a string or object the hook wrote is freed or adopted even
  // when the call failed and its value is discarded.
  ScriptValue value = session.TakeResult(result, hook_name);
  if (!ok) return CallResult{false, ScriptValue()};
  return CallResult{true, std::move(value)};
}

// Gives the special values their script spellings. Finite non-zero values use to_chars's shortest
// round-trip form, so 0.5 gives "0.5" and 3.0 gives "3".
std::string NumberText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  // Also catches -0, since -0 == 0, so it prints "0" as script does rather than "-0".
  if (value == 0) return "0";
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end);
}

}  // namespace

// Constructing the BrowserState pushes it on the session stack, which makes this the most recently
// created live session.
Browser::Browser(HostOptions options)
    : session_(std::make_unique<BrowserState>(std::move(options))) {}

Browser::~Browser() = default;

const HostOptions& Browser::options() const { return session_->options; }
NPNetscapeFuncs& Browser::table() { return session_->table; }
NPPluginFuncs& Browser::plugin_funcs() { return session_->plugin_funcs; }

// The single-call initialize, which takes both tables, wins when it is present. Otherwise both
// Windows-form entry points are required, and the browser table is filled only after the entry
// points call succeeded.
NPError Browser::Initialize(const PluginLibrary& library) {
  if (library.initialize != nullptr) {
    // Makes this session current while plug-in code runs, so the services it calls during
    // initialization reach this Browser.
    BrowserState::Scope scope(*session_);
    return library.initialize(&session_->table, &session_->plugin_funcs);
  }
  if (library.get_entry_points == nullptr || library.initialize_browser_table == nullptr) {
    return NPERR_INVALID_PLUGIN_ERROR;
  }
  BrowserState::Scope scope(*session_);
  if (const NPError error = library.get_entry_points(&session_->plugin_funcs);
      error != NPERR_NO_ERROR) {
    return error;
  }
  return library.initialize_browser_table(&session_->table);
}

NPError Browser::Shutdown(const PluginLibrary& library) {
  // A library without a shutdown entry point counts as shut down cleanly.
  if (library.shutdown == nullptr) return NPERR_NO_ERROR;
  BrowserState::Scope scope(*session_);
  return library.shutdown();
}

NPP Browser::NewInstance(NPError* error) { return NewInstance({}, error); }

// The instance record is created before NPP_New, so the plug-in gets a stable NPP that the session
// already recognises in service calls. On failure the record is removed again, which marks the
// pointer destroyed, and nullptr is returned. status starts as NPERR_INVALID_FUNCTABLE_ERROR for a
// plug-in that never set newp.
NPP Browser::NewInstance(const std::vector<std::pair<std::string, std::string>>& attributes,
                         NPError* error) {
  BrowserState& s = *session_;
  NPError status = NPERR_INVALID_FUNCTABLE_ERROR;
  NPP npp = nullptr;
  if (s.plugin_funcs.newp != nullptr) {
    BrowserState::Scope scope(s);
    internal::Instance& instance = s.AddInstance(attributes);
    npp = &instance.npp;
    // The attribute count is narrowed to int16_t; empty name and value arrays are passed as
    // nullptr, and no saved data is offered.
    status = s.plugin_funcs.newp(instance.mime.data(), npp, NP_EMBED,
                                 static_cast<int16_t>(instance.argn.size()),
                                 instance.argn.empty() ? nullptr : instance.argn.data(),
                                 instance.argv.empty() ? nullptr : instance.argv.data(), nullptr);
    if (status != NPERR_NO_ERROR) {
      s.RemoveInstance(npp);
      npp = nullptr;
    }
  }
  if (error != nullptr) *error = status;
  return npp;
}

// An unknown or already destroyed instance is refused before any hook runs. The record is removed
// whatever NPP_Destroy returned, so services treat the NPP as destroyed from here on.
NPError Browser::DestroyInstance(NPP instance) {
  BrowserState& s = *session_;
  if (s.FindInstance(instance) == nullptr) return NPERR_INVALID_INSTANCE_ERROR;
  BrowserState::Scope scope(s);
  NPError status = NPERR_NO_ERROR;
  if (s.plugin_funcs.destroy != nullptr) {
    NPSavedData* saved = nullptr;
    status = s.plugin_funcs.destroy(instance, &saved);
    // The browser owns saved data from here; both parts must be NPN_MemAlloc
    // blocks for it to free them.
    if (saved != nullptr) {
      // BlockSize is engaged only for a live NPN_MemAlloc block. The buffer is freed before the
      // struct that points to it, and a buf that is not a live block is reported by Free itself.
      if (s.BlockSize(saved)) {
        if (saved->buf != nullptr) s.Free(saved->buf, "NPP_Destroy saved data buffer");
        s.Free(saved, "NPP_Destroy saved data");
      } else {
        // The host cannot free a block it did not allocate, so the saved data is left with the
        // plug-in.
        s.Violation("NPP_Destroy: saved data not allocated with NPN_MemAlloc");
      }
    }
  }
  s.RemoveInstance(instance);
  return status;
}

NPError Browser::SetWindow(NPP instance, void* native_window, uint32_t width, uint32_t height) {
  BrowserState& s = *session_;
  internal::Instance* record = s.FindInstance(instance);
  if (record == nullptr) return NPERR_INVALID_INSTANCE_ERROR;
  NPWindow& window = record->window;
  // The NPWindow is reset on every call, so no field survives from an earlier call. It lives in
  // the instance record and stays valid until the instance is removed.
  window = NPWindow{};
  window.window = native_window;
  window.width = width;
  window.height = height;
  // clipRect fields are 16-bit: a width of 70000 gives a right edge of 65535, while width itself
  // keeps 70000.
  window.clipRect.right = static_cast<uint16_t>(std::min<uint32_t>(width, UINT16_MAX));
  window.clipRect.bottom = static_cast<uint16_t>(std::min<uint32_t>(height, UINT16_MAX));
  window.type = NPWindowTypeWindow;
  // Without an NPP_SetWindow the window is still recorded and the call succeeds.
  if (s.plugin_funcs.setwindow == nullptr) return NPERR_NO_ERROR;
  BrowserState::Scope scope(s);
  return s.plugin_funcs.setwindow(instance, &window);
}

ScriptValue Browser::ScriptableObject(NPP instance) {
  BrowserState& s = *session_;
  // Void for an unknown instance, a plug-in without NPP_GetValue, an error status or a null
  // object.
  if (s.FindInstance(instance) == nullptr || s.plugin_funcs.getvalue == nullptr) return {};
  BrowserState::Scope scope(s);
  NPObject* object = nullptr;
  const NPError status = s.plugin_funcs.getvalue(instance, NPPVpluginScriptableNPObject, &object);
  if (status != NPERR_NO_ERROR || object == nullptr) return {};
  // Wrapped in a variant so TakeResult applies the same checks and adoption as to a hook result.
  // The reference the plug-in returned becomes the host's, and an object returned without an extra
  // reference is reported and given one.
  NPVariant result{};
  result.type = NPVariantType_Object;
  result.value.objectValue = object;
  return s.TakeResult(result, "NPP_GetValue(NPPVpluginScriptableNPObject)");
}

// Follows the engine's order. hasProperty is asked but its answer is ignored, so a name that is
// both a property and a method is still called. Then hasMethod is asked twice and must say yes
// both times, then invoke runs. Any refusal or missing hook gives ok=false with Void.
CallResult Browser::Call(const ScriptValue& object, const std::string& method,
                         std::vector<ScriptValue> args) {
  BrowserState& s = *session_;
  BrowserState::Scope scope(s);
  NPObject* target = Target(s, object, "Call");
  if (target == nullptr) return {};
  NPIdentifier name = internal::InternString(method);
  NPClass* klass = target->_class;
  if (klass->hasProperty != nullptr) klass->hasProperty(target, name);
  for (int check = 0; check < 2; ++check) {
    if (klass->hasMethod == nullptr || !klass->hasMethod(target, name)) return {};
  }
  if (klass->invoke == nullptr) return {};
  return RunHook(s, HookName("invoke", method), args,
                 [&](const NPVariant* argv, uint32_t argc, NPVariant* result) {
                   return klass->invoke(target, name, argv, argc, result);
                 });
}

// There is no name lookup here: a target that is not a live object, or a class without
// invokeDefault, gives ok=false.
CallResult Browser::CallDefault(const ScriptValue& object, std::vector<ScriptValue> args) {
  BrowserState& s = *session_;
  BrowserState::Scope scope(s);
  NPObject* target = Target(s, object, "CallDefault");
  if (target == nullptr || target->_class->invokeDefault == nullptr) return {};
  return RunHook(s, "invokeDefault", args,
                 [&](const NPVariant* argv, uint32_t argc, NPVariant* result) {
                   return target->_class->invokeDefault(target, argv, argc, result);
                 });
}

// CanConstruct applies the mode's rule: in Gecko mode the class must also be of the constructor
// struct version, while in WebKit mode a construct hook is enough.
CallResult Browser::Construct(const ScriptValue& object, std::vector<ScriptValue> args) {
  BrowserState& s = *session_;
  BrowserState::Scope scope(s);
  NPObject* target = Target(s, object, "Construct");
  if (target == nullptr || !s.CanConstruct(target->_class)) return {};
  return RunHook(s, "construct", args,
                 [&](const NPVariant* argv, uint32_t argc, NPVariant* result) {
                   return target->_class->construct(target, argv, argc, result);
                 });
}

// Gecko mode also asks hasMethod and ignores its answer. When hasProperty says no, or there is no
// getProperty, the read is ok with Void, like an absent property. Only a getProperty that returns
// false gives ok=false.
CallResult Browser::Get(const ScriptValue& object, const std::string& property) {
  BrowserState& s = *session_;
  BrowserState::Scope scope(s);
  NPObject* target = Target(s, object, "Get");
  if (target == nullptr) return {};
  NPIdentifier name = internal::InternString(property);
  NPClass* klass = target->_class;
  const bool has_property = klass->hasProperty != nullptr && klass->hasProperty(target, name);
  if (s.options.numbers == NumberMode::kGecko && klass->hasMethod != nullptr) {
    klass->hasMethod(target, name);
  }
  if (!has_property || klass->getProperty == nullptr) return CallResult{true, ScriptValue()};
  // No arguments are lent, so RunHook's snapshot check has nothing to compare and the lambda
  // ignores argv and argc.
  return RunHook(s, HookName("getProperty", property), {},
                 [&](const NPVariant*, uint32_t, NPVariant* result) {
                   return klass->getProperty(target, name, result);
                 });
}

// setProperty runs whatever hasProperty answered. The value is lent as a one-element argument
// list, so a string reaches the hook as an unterminated copy of exact size. A hook that rewrites
// the variant is reported, but its return value still stands.
bool Browser::Set(const ScriptValue& object, const std::string& property,
                  const ScriptValue& value) {
  BrowserState& s = *session_;
  BrowserState::Scope scope(s);
  NPObject* target = Target(s, object, "Set");
  if (target == nullptr) return false;
  NPIdentifier name = internal::InternString(property);
  NPClass* klass = target->_class;
  if (klass->hasProperty != nullptr) klass->hasProperty(target, name);
  if (klass->setProperty == nullptr) return false;
  Arguments lent({value}, s);
  const bool ok = klass->setProperty(target, name, lent.data());
  if (!lent.Unchanged()) {
    s.Violation(HookName("setProperty", property), ": changed the engine's value");
  }
  return ok;
}

// Each of these three gives false when the target is not a live object or the class lacks the
// hook; otherwise the hook's answer is returned unchanged.
bool Browser::HasProperty(const ScriptValue& object, const std::string& name) {
  BrowserState& s = *session_;
  BrowserState::Scope scope(s);
  NPObject* target = Target(s, object, "HasProperty");
  return target != nullptr && target->_class->hasProperty != nullptr &&
         target->_class->hasProperty(target, internal::InternString(name));
}

bool Browser::HasMethod(const ScriptValue& object, const std::string& name) {
  BrowserState& s = *session_;
  BrowserState::Scope scope(s);
  NPObject* target = Target(s, object, "HasMethod");
  return target != nullptr && target->_class->hasMethod != nullptr &&
         target->_class->hasMethod(target, internal::InternString(name));
}

bool Browser::RemoveProperty(const ScriptValue& object, const std::string& name) {
  BrowserState& s = *session_;
  BrowserState::Scope scope(s);
  NPObject* target = Target(s, object, "RemoveProperty");
  return target != nullptr && target->_class->removeProperty != nullptr &&
         target->_class->removeProperty(target, internal::InternString(name));
}

// On success the identifier array becomes the host's: it must be an NPN_MemAlloc block, it is read
// only as far as the block can hold, and it is freed through the session. A class older than the
// enumerate struct version, or one without the hook, gives ok=false with no names.
EnumerateResult Browser::Enumerate(const ScriptValue& object) {
  BrowserState& s = *session_;
  BrowserState::Scope scope(s);
  NPObject* target = Target(s, object, "Enumerate");
  if (target == nullptr) return {};
  NPClass* klass = target->_class;
  if (klass->structVersion < NP_CLASS_STRUCT_VERSION_ENUM || klass->enumerate == nullptr) return {};
  NPIdentifier* ids = nullptr;
  uint32_t count = 0;
  EnumerateResult result;
  result.ok = klass->enumerate(target, &ids, &count);
  // A failed enumerate hands nothing over; anything it allocated stays its own.
  if (!result.ok) return result;
  // A null array is fine with a count of 0 and gives ok with no names; with any other count it is
  // reported.
  if (ids == nullptr) {
    if (count != 0) s.Violation("enumerate: null array with a count of " + std::to_string(count));
    return result;
  }
  const std::optional<size_t> size = s.BlockSize(ids);
  if (!size) {
    s.Violation("enumerate: identifier array not allocated with NPN_MemAlloc");
    // A foreign array is neither read nor freed.
    return result;
  }
  size_t usable = count;
  // The block size bounds the read: with 8-byte identifiers, a 16-byte block with a count of 3 is
  // reported and only 2 entries are read.
  if (usable > *size / sizeof(NPIdentifier)) {
    s.Violation("enumerate: count " + std::to_string(count) + " exceeds the array's block");
    usable = *size / sizeof(NPIdentifier);
  }
  for (size_t i = 0; i < usable; ++i) {
    const internal::Identifier* id = internal::FindIdentifier(ids[i]);
    // A bad entry is reported and skipped; the rest are still collected in order.
    if (id == nullptr) {
      s.Violation("enumerate: entry " + std::to_string(i) + " is not an NPIdentifier");
    } else {
      result.names.push_back(internal::PropertyKey(*id));
    }
  }
  s.Free(ids, "enumerate");
  return result;
}

ScriptValue Browser::Window() { return ScriptValue::Object(session_->window()); }

ScriptValue Browser::Document() { return ScriptValue::Object(session_->document()); }

// Reads the window's property map directly, with no hook and no Scope. Gives Void when the window
// object is gone or the name is absent.
ScriptValue Browser::WindowProperty(const std::string& name) {
  internal::PageObject* window = session_->window();
  if (window == nullptr) return {};
  auto found = window->properties.find(name);
  return found == window->properties.end() ? ScriptValue() : found->second;
}

void Browser::UnloadPage() {
  // Released values may deallocate plug-in objects, and their deallocate hooks then run with this
  // session current.
  BrowserState::Scope scope(*session_);
  session_->ResetPage();
}

std::string Browser::ToText(const ScriptValue& value) const {
  switch (value.type) {
    case NPVariantType_Void:
      return "undefined";
    case NPVariantType_Null:
      return "null";
    case NPVariantType_Bool:
      return value.boolean ? "true" : "false";
    case NPVariantType_Int32:
      return std::to_string(value.int32);
    case NPVariantType_Double:
      return NumberText(value.number);
    case NPVariantType_String:
      return value.text;
    case NPVariantType_Object:
      // Window and document are told apart by identity; any other object, including a null object
      // pointer, prints as [object Object].
      if (value.object != nullptr && value.object == session_->window()) return "[object Window]";
      if (value.object != nullptr && value.object == session_->document()) {
        return "[object HTMLDocument]";
      }
      return "[object Object]";
  }
  // Reached only for a type value outside the listed enumerators.
  return "undefined";
}

const std::vector<std::string>& Browser::evaluated_scripts() const { return session_->scripts; }
const std::vector<std::string>& Browser::alerts() const { return session_->alerts; }
const std::vector<std::string>& Browser::exceptions() const { return session_->exceptions; }
const std::vector<std::string>& Browser::statuses() const { return session_->statuses; }
std::string Browser::result_element_html() const { return session_->result_html; }

void Browser::FailMemAllocAt(int nth) { session_->FailMemAllocAt(nth); }
void Browser::FailCreateObjectAt(int nth) { session_->FailCreateObjectAt(nth); }

std::vector<std::string> Browser::Violations() const { return session_->Violations(); }
std::vector<std::string> Browser::Problems() const { return session_->Problems(); }

int Browser::mem_alloc_calls() const { return session_->mem_alloc_calls(); }
size_t Browser::live_blocks() const { return session_->live_blocks(); }
int Browser::create_object_calls() const { return session_->create_object_calls(); }
size_t Browser::live_objects() const { return session_->live_plugin_objects(); }
int Browser::service_calls(const std::string& name) const { return session_->ServiceCalls(name); }

// Looked up first, so a deallocated object, whose memory may already be freed, is never
// dereferenced.
std::optional<uint32_t> Browser::ReferenceCount(const NPObject* object) const {
  if (session_->Live(object) == nullptr) return std::nullopt;
  return object->referenceCount;
}

}  // namespace nptarvik6::headless
