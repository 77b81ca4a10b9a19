/*
 * Builds the state of one plug-in instance. The constructor takes the window object, and
 * ExercisePage then writes and reads window properties, runs scripts through NPN_Evaluate and
 * publishes a scriptable object as window.pluginobj, printing what it reads back. Afterwards the
 * instance hands the browser references to one cached scriptable object, made on first request.
 * The destructor drops its own references to both objects.
 */
#include "plugin/plugin_instance.h"

#include <cstdio>
#include <string_view>

#include "plugin/browser_services.h"
#include "plugin/identifiers.h"
#include "plugin/scriptable_objects.h"

namespace nptarvik6::plugin {
namespace {

// Run only when NPN_IdentifierIsString says the "document" identifier is not a string.
constexpr std::string_view kIdentifierCheckScript =
    "alert('NPN_IdentifierIsString() test failed!');";
// Appended without reparsing what the element holds, so that typed input,
// child elements and their listeners survive.
constexpr std::string_view kDocumentEvaluateScript =
    "document.getElementById('result').insertAdjacentHTML('beforeend', '<p>' + "
    "'NPN_Evaluate() test, document = ' + this + '</p>');";

// Also zeroes the union, so a void variant never carries an indeterminate pointer.
NPVariant VoidVariant() {
  NPVariant variant;
  variant.type = NPVariantType_Void;
  variant.value.objectValue = nullptr;
  return variant;
}

NPVariant Int32Variant(int32_t value) {
  NPVariant variant;
  variant.type = NPVariantType_Int32;
  variant.value.intValue = value;
  return variant;
}

NPVariant ObjectVariant(NPObject* object) {
  NPVariant variant;
  variant.type = NPVariantType_Object;
  variant.value.objectValue = object;
  return variant;
}

// Browsers write the result of an evaluation unconditionally (or refuse a
// missing one), so one is always given and released straight away.
void Evaluate(NPP npp, NPObject* object, std::string_view script) {
  // The view's bytes are passed with an explicit length, so the script needs no terminating NUL.
  NPString text{script.data(), static_cast<uint32_t>(script.size())};
  NPVariant result = VoidVariant();
  NPN_Evaluate(npp, object, &text, &result);
  NPN_ReleaseVariantValue(&result);
}

// Flushes after each line so the output appears at once rather than when the buffer fills.
void DebugLine(const char* format, auto... values) {
  std::printf(format, values...);
  std::fflush(stdout);
}

}  // namespace

PluginInstance::PluginInstance(NPP npp) : npp_(npp) {
  // Must come before ExercisePage, which skips every window step while window_object_ is null.
  NPN_GetValue(npp_, NPNVWindowNPObject, &window_object_);
  ExercisePage();
}

PluginInstance::~PluginInstance() {
  if (window_object_ != nullptr) NPN_ReleaseObject(window_object_);
  if (scriptable_object_ != nullptr) NPN_ReleaseObject(scriptable_object_);
  window_object_ = nullptr;
}

// What every construction does to the page, in this order. The steps that
// need the window object, the document or the published object are skipped
// when the browser does not provide it.
void PluginInstance::ExercisePage() {
  const NPIdentifier foof = NPN_GetStringIdentifier("foof");
  RegisterIdentifiers();

  NPVariant result = VoidVariant();
  if (window_object_ != nullptr) {
    // A round trip through window.foof: 46 is stored and, when the browser gives it back as an
    // Int32, printed as "rval = 46".
    const NPVariant forty_six = Int32Variant(46);
    NPN_SetProperty(npp_, window_object_, foof, &forty_six);
    NPN_GetProperty(npp_, window_object_, foof, &result);
    if (result.type == NPVariantType_Int32) DebugLine("rval = %d\n", result.value.intValue);
    NPN_ReleaseVariantValue(&result);
  }

  const NPIdentifier document_name = NPN_GetStringIdentifier("document");
  if (!NPN_IdentifierIsString(document_name) && window_object_ != nullptr) {
    Evaluate(npp_, window_object_, kIdentifierCheckScript);
  }

  if (window_object_ != nullptr) {
    // The browser's reference to document moves into `document` and `result` is reset to void, so
    // the final release of result does not drop it. The explicit release after the evaluation ends
    // that reference.
    NPN_GetProperty(npp_, window_object_, document_name, &result);
    if (result.type == NPVariantType_Object && result.value.objectValue != nullptr) {
      NPObject* document = result.value.objectValue;
      result = VoidVariant();
      NPN_GetProperty(npp_, document, NPN_GetStringIdentifier("title"), &result);
      if (result.type == NPVariantType_String) {
        const NPString& title = result.value.stringValue;
        // An NPString is not NUL-terminated, so its length bounds the print.
        DebugLine("title = %.*s\n", static_cast<int>(title.UTF8Length), title.UTF8Characters);
        NPN_ReleaseVariantValue(&result);
      }
      const NPVariant document_value = ObjectVariant(document);
      NPN_SetProperty(npp_, window_object_, NPN_GetStringIdentifier("plugindoc"), &document_value);
      Evaluate(npp_, document, kDocumentEvaluateScript);
      NPN_ReleaseObject(document);
    }
  }
  // Releases whatever the document lookup left behind when it did not yield an object.
  NPN_ReleaseVariantValue(&result);

  NPObject* published = NPN_CreateObject(npp_, ScriptablePluginObjectClass());
  if (published != nullptr && window_object_ != nullptr) {
    const NPVariant published_value = ObjectVariant(published);
    const NPIdentifier pluginobj = NPN_GetStringIdentifier("pluginobj");
    NPN_SetProperty(npp_, window_object_, pluginobj, &published_value);
    NPN_GetProperty(npp_, window_object_, pluginobj, &result);
    // Compares pointers, so success means the browser returned the very object that was stored.
    const bool same = result.type == NPVariantType_Object && result.value.objectValue == published;
    DebugLine("Object set/get test %s", same ? "succeeded!\n" : "FAILED!\n");
    NPN_ReleaseVariantValue(&result);
  }
  // From here on the window property alone keeps the published object alive.
  if (published != nullptr) NPN_ReleaseObject(published);
}

bool PluginInstance::Init(NPWindow* window) {
  if (window == nullptr || window->window == nullptr) return false;
  // Only the flag changes; the window itself is not kept.
  initialized_ = true;
  return true;
}

NPObject* PluginInstance::GetScriptableObject() {
  // The cached pointer keeps the creation reference until the destructor runs. Each call adds one
  // more reference, which the caller must release.
  if (scriptable_object_ == nullptr) {
    scriptable_object_ = NPN_CreateObject(npp_, ScriptablePluginObjectClass());
  }
  if (scriptable_object_ != nullptr) NPN_RetainObject(scriptable_object_);
  return scriptable_object_;
}

}  // namespace nptarvik6::plugin
