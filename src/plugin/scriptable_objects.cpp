/*
 * Backs the browser's scripted objects with C++ objects. Each NPClass record points the browser's
 * hooks at functions that cast the NPObject to ScriptablePluginObjectBase and call its virtual
 * method, and the two records differ only in the subclass they allocate. A ScriptablePluginObject
 * runs a method by finding the name's position in Identifiers().methods and calling the wrapper at
 * that position in methods::MethodTable(), with its ObjectState carrying LastError across calls.
 * PluginType and Construct make new ConstructablePluginObjects, but only while the instance handle
 * is live.
 */
#include "plugin/scriptable_objects.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "methods/method_call.h"
#include "platform/system_binding.h"
#include "plugin/browser_services.h"
#include "plugin/identifiers.h"
#include "plugin/live_instances.h"

namespace nptarvik6::plugin {
namespace {

constexpr std::string_view kDefaultMethodResult = "default method return val";

// The cast holds because every object these records create is allocated as a
// ScriptablePluginObjectBase subclass.
ScriptablePluginObjectBase* AsObject(NPObject* object) {
  return static_cast<ScriptablePluginObjectBase*>(object);
}

void SetVoid(NPVariant& variant) {
  variant.type = NPVariantType_Void;
  variant.value.objectValue = nullptr;
}

void SetObject(NPVariant& variant, NPObject* object) {
  variant.type = NPVariantType_Object;
  variant.value.objectValue = object;
}

// nothrow turns an allocation failure into null for NPN_CreateObject instead of an exception into
// the browser. The class argument goes unused because each record has its own instantiation.
template <typename Object>
NPObject* Allocate(NPP npp, NPClass*) {
  return new (std::nothrow) Object(npp);
}

// Deletes through the virtual destructor, so the subclass's state is destroyed too.
void Deallocate(NPObject* object) {
  if (object != nullptr) delete AsObject(object);
}

void InvalidateHook(NPObject* object) { AsObject(object)->Invalidate(); }

bool HasMethodHook(NPObject* object, NPIdentifier name) {
  return AsObject(object)->HasMethod(name);
}

bool InvokeHook(NPObject* object, NPIdentifier name, const NPVariant* args, uint32_t arg_count,
                NPVariant* result) {
  return AsObject(object)->Invoke(name, args, arg_count, result);
}

bool InvokeDefaultHook(NPObject* object, const NPVariant* args, uint32_t arg_count,
                       NPVariant* result) {
  return AsObject(object)->InvokeDefault(args, arg_count, result);
}

bool HasPropertyHook(NPObject* object, NPIdentifier name) {
  return AsObject(object)->HasProperty(name);
}

bool GetPropertyHook(NPObject* object, NPIdentifier name, NPVariant* result) {
  return AsObject(object)->GetProperty(name, result);
}

bool SetPropertyHook(NPObject* object, NPIdentifier name, const NPVariant* value) {
  return AsObject(object)->SetProperty(name, value);
}

bool RemovePropertyHook(NPObject* object, NPIdentifier name) {
  return AsObject(object)->RemoveProperty(name);
}

bool EnumerateHook(NPObject* object, NPIdentifier** identifiers, uint32_t* count) {
  return AsObject(object)->Enumerate(identifiers, count);
}

bool ConstructHook(NPObject* object, const NPVariant* args, uint32_t arg_count, NPVariant* result) {
  return AsObject(object)->Construct(args, arg_count, result);
}

// Both records share every hook but allocate.
constexpr NPClass ClassRecord(NPAllocateFunctionPtr allocate) {
  // The fields follow NPClass's order, and the version constant tells the browser that the record
  // carries the enumerate and construct hooks.
  return {NP_CLASS_STRUCT_VERSION_CTOR,
          allocate,
          Deallocate,
          InvalidateHook,
          HasMethodHook,
          InvokeHook,
          InvokeDefaultHook,
          HasPropertyHook,
          GetPropertyHook,
          SetPropertyHook,
          RemovePropertyHook,
          EnumerateHook,
          ConstructHook};
}

// NPN_CreateObject receives these by address, so each is a static record with one fixed address.
NPClass scriptable_class = ClassRecord(Allocate<ScriptablePluginObject>);
NPClass constructable_class = ClassRecord(Allocate<ConstructablePluginObject>);

}  // namespace

NPClass* ScriptablePluginObjectClass() { return &scriptable_class; }
NPClass* ConstructablePluginObjectClass() { return &constructable_class; }

// NPObject{} zeroes the fields the browser fills in after allocate.
ScriptablePluginObjectBase::ScriptablePluginObjectBase(NPP npp) : NPObject{}, npp_(npp) {}

// The value is ignored, so an assignment to LastError leaves the stored status unchanged.
bool ScriptablePluginObjectBase::SetProperty(NPIdentifier name, const NPVariant*) {
  return name == Identifiers().last_error;
}

// Only our own names are claimed. Any other name falls through to the embed
// element, so a page can still style, inspect and remove it (key.style,
// key.parentNode, key.getAttribute), and an unknown call still throws.
bool ScriptablePluginObject::HasMethod(NPIdentifier name) {
  const IdentifierTable& identifiers = Identifiers();
  if (name == nullptr) return false;
  // LastError, PluginType and foo are claimed as methods too, but Invoke runs only names in the
  // methods list, so calling one of these returns false.
  return name == identifiers.last_error || name == identifiers.plugin_type ||
         name == identifiers.foo ||
         std::find(identifiers.methods.begin(), identifiers.methods.end(), name) !=
             identifiers.methods.end();
}

bool ScriptablePluginObject::Invoke(NPIdentifier name, const NPVariant* args, uint32_t arg_count,
                                    NPVariant* result) {
  if (result == nullptr) return false;
  const auto& identifiers = Identifiers().methods;
  // Position i links the two tables: a name matching methods[3] runs MethodTable()[3], so both
  // lists must stay in the same order. The environment is built on each call from the bound
  // system, with NPN_MemAlloc as the allocator, so the browser can free what a method returns.
  for (size_t i = 0; i < identifiers.size(); ++i) {
    if (identifiers[i] != name) continue;
    const platform::SystemBinding& system = platform::BoundSystem();
    const methods::MethodEnvironment environment{
        {system.bus, system.lock}, system.code_page, NPN_MemAlloc};
    return methods::GuardedCall(methods::MethodTable()[i].wrapper, state_, environment, args,
                                arg_count, result);
  }
  return false;
}

bool ScriptablePluginObject::InvokeDefault(const NPVariant*, uint32_t, NPVariant* result) {
  std::fputs("ScriptablePluginObject default method called!\n", stdout);
  std::fflush(stdout);
  if (result == nullptr) return false;
  // The text goes into browser-allocated memory because the browser frees the returned string. The
  // terminating NUL is written but not counted in UTF8Length.
  auto* text = static_cast<char*>(NPN_MemAlloc(kDefaultMethodResult.size() + 1));
  if (text == nullptr) return false;
  std::memcpy(text, kDefaultMethodResult.data(), kDefaultMethodResult.size());
  text[kDefaultMethodResult.size()] = '\0';
  result->type = NPVariantType_String;
  result->value.stringValue.UTF8Characters = text;
  result->value.stringValue.UTF8Length = static_cast<uint32_t>(kDefaultMethodResult.size());
  return true;
}

bool ScriptablePluginObject::HasProperty(NPIdentifier name) {
  return name == Identifiers().last_error || name == Identifiers().plugin_type;
}

bool ScriptablePluginObject::GetProperty(NPIdentifier name, NPVariant* result) {
  if (result == nullptr) return false;
  // Void first, so every failing path still leaves a defined result.
  SetVoid(*result);
  if (name == Identifiers().last_error) {
    result->type = NPVariantType_Int32;
    result->value.intValue = state_.last_error;
    return true;
  }
  if (name == Identifiers().plugin_type) {
    // An object that outlived its instance makes no more objects for it.
    if (!IsLiveInstance(npp_)) return false;
    // The new object's creation reference passes to the caller through result.
    NPObject* object = NPN_CreateObject(npp_, ConstructablePluginObjectClass());
    if (object == nullptr) return false;
    SetObject(*result, object);
    return true;
  }
  // Any other name succeeds with void, which scripts read as undefined.
  return true;
}

bool ConstructablePluginObject::Construct(const NPVariant*, uint32_t, NPVariant* result) {
  // Each construction gives a fresh object. It is refused once NPP_Destroy has removed the handle
  // from the live set.
  if (result == nullptr || !IsLiveInstance(npp_)) return false;
  NPObject* object = NPN_CreateObject(npp_, ConstructablePluginObjectClass());
  if (object == nullptr) return false;
  SetObject(*result, object);
  return true;
}

}  // namespace nptarvik6::plugin
