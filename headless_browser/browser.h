// A headless NPAPI browser: one session with one page, the browser services a
// plug-in calls, and the script engine's side of scripted objects. It keeps
// strict books on memory blocks, objects and references so a test can demand
// that a plug-in leaves nothing behind and breaks no rule.
//
// The services (NPN_*) carry no browser pointer, so they act on the current
// session: the Browser that is driving a plug-in hook right now, else the most
// recently created live one. Call everything from the thread that created the
// Browser; a service called from another thread is reported and fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "headless_browser/plugin_library.h"
#include "headless_browser/script_value.h"
#include "npapi/npapi.h"

namespace nptarvik6::headless {

namespace internal {
class BrowserState;
}

// How the engine hands numbers to the plug-in. Gecko: Int32 when the value is
// integral and fits 32 bits (-0 stays Double), else Double. WebKit and Chromium:
// every number Double. The mode also picks Gecko's extra hasMethod when a
// property is read, construct only for classes of structVersion 3 or more, and
// whether NPN_Evaluate accepts plug-in objects.
enum class NumberMode { kGecko, kWebKit };

struct HostOptions {
  uint16_t table_size = NPNetscapeFuncsSizeThrough(kNPNEntryUrlRedirectResponse);
  uint16_t table_version = 0x001A;
  NumberMode numbers = NumberMode::kWebKit;
  // false: NPN_GetValue(NPNVWindowNPObject) answers NPERR_GENERIC_ERROR and
  // writes nullptr.
  bool window_object = true;
  // window.document: an HTMLDocument object, a number, or absent (reads as Void).
  enum class Document { kObject, kNotAnObject, kMissing } document = Document::kObject;
  bool result_element = true;  // the page has an element with id "result"
  std::string title = "nptarvik6 test page";
};

// ok=false: the engine would throw "Error calling method on NPObject."
struct CallResult {
  bool ok = false;
  ScriptValue value;
};

struct EnumerateResult {
  bool ok = false;
  std::vector<std::string> names;  // integer identifiers in decimal
};

class Browser {
 public:
  static constexpr const char* kMimeType = "application/nptarvik6-plugin";
  static constexpr const char* kUserAgent = "Mozilla/5.0 (X11; Linux x86_64) nptarvik6-host/1.0";

  explicit Browser(HostOptions options = {});
  // Frees what the host itself holds (page objects, blocks, instance records)
  // without calling any plug-in hook; objects the plug-in allocated stay its own.
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  const HostOptions& options() const;
  // All 58 entries are filled whatever the size says; services the host does
  // not offer record "unexpected call to NPN_X".
  NPNetscapeFuncs& table();
  // Filled by the plug-in in NP_Initialize (Windows: NP_GetEntryPoints); size
  // preset to sizeof(NPPluginFuncs).
  NPPluginFuncs& plugin_funcs();

  // library.initialize(&table(), &plugin_funcs()); for a library of the
  // Windows form, as Windows browsers do, library.get_entry_points(
  // &plugin_funcs()) and, when that succeeds,
  // library.initialize_browser_table(&table()).
  NPError Initialize(const PluginLibrary& library);
  NPError Shutdown(const PluginLibrary& library);

  // NPP_New for an embed element of kMimeType, mode NP_EMBED. The host owns the
  // NPP_t; nullptr when NPP_New failed (no NPP_Destroy follows then).
  NPP NewInstance(NPError* error = nullptr);
  NPP NewInstance(const std::vector<std::pair<std::string, std::string>>& attributes,
                  NPError* error = nullptr);
  // NPP_Destroy, taking any saved data (which must come from NPN_MemAlloc), then
  // frees the NPP_t. Later use of the instance in a service is a violation.
  NPError DestroyInstance(NPP instance);
  // NPP_SetWindow with an NPWindow the host keeps per instance.
  NPError SetWindow(NPP instance, void* native_window, uint32_t width = 300, uint32_t height = 150);
  // NPP_GetValue(NPPVpluginScriptableNPObject); the value takes over the one
  // reference the plug-in returned. Void when the plug-in gave none.
  ScriptValue ScriptableObject(NPP instance);

  // What the engine does for script on an object, driving the class hooks
  // directly. Strings reach the plug-in unterminated in buffers of their exact
  // size; results are released the NPAPI way after conversion.
  //
  // obj.method(args): hasProperty, hasMethod, hasMethod, invoke. A name that is
  // both a property and a method is called as a method.
  CallResult Call(const ScriptValue& object, const std::string& method,
                  std::vector<ScriptValue> args = {});
  CallResult CallDefault(const ScriptValue& object, std::vector<ScriptValue> args = {});
  CallResult Construct(const ScriptValue& object, std::vector<ScriptValue> args = {});
  // obj.property: hasProperty (Gecko: then hasMethod), then getProperty only
  // when hasProperty said yes; otherwise ok with Void, like an absent property.
  // ok=false when getProperty returns false.
  CallResult Get(const ScriptValue& object, const std::string& property);
  // obj.property = value: hasProperty, then setProperty whatever it said.
  bool Set(const ScriptValue& object, const std::string& property, const ScriptValue& value);
  bool HasProperty(const ScriptValue& object, const std::string& name);
  bool HasMethod(const ScriptValue& object, const std::string& name);
  bool RemoveProperty(const ScriptValue& object, const std::string& name);
  EnumerateResult Enumerate(const ScriptValue& object);

  // The page.
  ScriptValue Window();
  ScriptValue Document();                               // Null unless options().document is kObject
  ScriptValue WindowProperty(const std::string& name);  // Void when absent
  // Drops every value the plug-in stored on window, as leaving the page lets
  // the engine collect them; plug-in objects reaching zero references are
  // deallocated through their class.
  void UnloadPage();
  // String(value) as script would print it.
  std::string ToText(const ScriptValue& value) const;
  const std::vector<std::string>& evaluated_scripts() const;  // verbatim
  const std::vector<std::string>& alerts() const;             // scripts that call alert(
  const std::vector<std::string>& exceptions() const;         // NPN_SetException messages
  const std::vector<std::string>& statuses() const;           // NPN_Status messages
  std::string result_element_html() const;

  // Fault injection, 1-based over the plug-in's calls from now on: 1 fails the
  // next call. Only that one call fails; 0 cancels. Blocks the host makes for
  // its own results (identifier names, property strings) are never failed.
  void FailMemAllocAt(int nth);
  void FailCreateObjectAt(int nth);

  // Every rule broken so far, in order.
  std::vector<std::string> Violations() const;
  // Violations plus what is leaked now: blocks never freed, plug-in objects
  // holding references beyond the host's, page objects whose count is not back
  // to the host's own references. Meant for after teardown.
  std::vector<std::string> Problems() const;

  int mem_alloc_calls() const;      // NPN_MemAlloc calls by the plug-in
  size_t live_blocks() const;       // NPN_MemAlloc blocks not yet freed, the host's included
  int create_object_calls() const;  // NPN_CreateObject calls by the plug-in
  size_t live_objects() const;      // objects made with NPN_CreateObject still alive
  int service_calls(const std::string& name) const;  // e.g. "NPN_Evaluate"
  // The count of a live object; nullopt when it is deallocated or unknown.
  std::optional<uint32_t> ReferenceCount(const NPObject* object) const;

 private:
  std::unique_ptr<internal::BrowserState> session_;
};

}  // namespace nptarvik6::headless
