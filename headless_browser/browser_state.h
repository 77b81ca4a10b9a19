// The state behind a Browser: books on blocks, objects, references and
// instances, the page objects, and everything the services record. Internal to
// the host library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "headless_browser/browser.h"
#include "headless_browser/script_value.h"
#include "npapi/npapi.h"

namespace nptarvik6::headless::internal {

class BrowserState;

// The reference accounting behind ScriptValue. They act on the live session
// that knows the object and do nothing for objects no live session knows (for
// instance after the Browser is gone).
void RetainForHost(NPObject* object) noexcept;
void AdoptForHost(NPObject* object) noexcept;
void ReleaseFromHost(NPObject* object) noexcept;

inline constexpr int kTableEntries = 58;
// "NPN_GetURL" for entry 1 and so on; "?" outside 1..58.
const char* ServiceName(int entry);
// Fills every entry; size and version from the options.
void FillTable(NPNetscapeFuncs& table, const HostOptions& options);

// Void with a zeroed value, as NPN_ReleaseVariantValue leaves a variant.
void ClearVariant(NPVariant& value);

enum class ObjectKind { kPlugin, kWindow, kDocument };

// Window and document: browser objects whose properties script can read and
// write.
struct PageObject : NPObject {
  BrowserState* session = nullptr;
  ObjectKind kind = ObjectKind::kWindow;
  std::map<std::string, ScriptValue> properties;
};
NPClass* PageObjectClass();

struct ObjectRecord {
  ObjectKind kind = ObjectKind::kPlugin;
  NPP npp = nullptr;
  uint64_t serial = 0;
  uint32_t host_refs = 0;       // references held by ScriptValues and the host itself
  bool host_allocated = false;  // plain NPObject the host allocated (class had no allocate)
};

struct BlockRecord {
  size_t size = 0;
  uint64_t serial = 0;
  std::string origin;
};

struct Instance {
  NPP_t npp{};
  NPWindow window{};
  std::string mime;  // NPP_New takes a mutable char*
  std::vector<std::string> names, values;
  std::vector<char*> argn, argv;
};

class BrowserState {
 public:
  explicit BrowserState(HostOptions options);
  ~BrowserState();
  BrowserState(const BrowserState&) = delete;
  BrowserState& operator=(const BrowserState&) = delete;

  static BrowserState* Current();
  static BrowserState* OwnerOf(const NPObject* object);

  // Makes `session` the one the services act on while a Browser drives a hook.
  class Scope {
   public:
    explicit Scope(BrowserState& session);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    BrowserState& session_;
  };

  const HostOptions options;
  const std::thread::id thread;
  NPNetscapeFuncs table{};
  NPPluginFuncs plugin_funcs{};

  // Never throw: services call them from their failure paths.
  void Violation(std::string_view message) noexcept;
  void Violation(std::string_view service, std::string_view detail) noexcept;
  std::vector<std::string> Violations() const;
  std::vector<std::string> Problems() const;

  void CountService(int entry);
  int ServiceCalls(std::string_view name) const;
  bool TableIncludes(int entry) const;

  // Memory. Host blocks (results the host hands out) are tracked like the
  // plug-in's but neither counted as calls nor failed by injection.
  void* PluginAllocate(uint32_t size);
  void* HostAllocate(size_t size, std::string origin);
  std::optional<size_t> BlockSize(const void* pointer) const;
  bool WasFreed(const void* pointer) const;
  // Frees a live block; reports anything else and leaves it alone.
  void Free(const void* pointer, std::string_view service);
  void FailMemAllocAt(int nth);
  int mem_alloc_calls() const { return mem_alloc_calls_; }
  size_t live_blocks() const { return blocks_.size(); }

  // Objects.
  NPObject* PluginCreateObject(NPP npp, NPClass* klass);
  void FailCreateObjectAt(int nth);
  int create_object_calls() const { return create_object_calls_; }
  size_t live_plugin_objects() const;
  const ObjectRecord* Live(const NPObject* object) const;
  // True for a live object; reports a null, deallocated or foreign one.
  bool CheckObject(const NPObject* object, std::string_view service);
  void PluginRetain(NPObject* object);
  void PluginRelease(NPObject* object, std::string_view service);
  void HostRetain(NPObject* object);
  void HostAdopt(NPObject* object, std::string_view from);
  void HostRelease(NPObject* object);
  std::string Describe(const NPObject* object) const;

  // Values crossing between engine and plug-in.
  NPVariant NumberVariant(double value) const;
  // Null, Bool and numbers as the engine passes them; Void for anything else.
  NPVariant ScalarVariant(const ScriptValue& value) const;
  // Gecko calls construct only for classes of structVersion 3 or more; WebKit
  // whenever the pointer is set.
  bool CanConstruct(const NPClass* klass) const;
  // True when the plug-in's variant may be read: known type, string characters
  // present, object alive.
  bool CheckVariant(const NPVariant& value, std::string_view where);
  ScriptValue CopyArgument(const NPVariant& value);  // after CheckVariant
  // A value handed to the plug-in, which then owns it: strings in host blocks,
  // objects with a new reference, numbers per the mode.
  NPVariant HandOut(const ScriptValue& value);
  // Converts what a hook returned and releases it as the engine does.
  ScriptValue TakeResult(NPVariant& result, std::string_view hook);
  // NPN_ReleaseVariantValue.
  void ReleaseVariant(NPVariant& value, std::string_view service);

  // Instances.
  Instance& AddInstance(const std::vector<std::pair<std::string, std::string>>& attributes);
  Instance* FindInstance(NPP npp);
  void RemoveInstance(NPP npp);
  bool CheckInstance(NPP npp, std::string_view service);

  // The page.
  PageObject* window() const { return window_; }
  PageObject* document() const { return document_; }
  void ResetPage();
  void RunScript(const std::string& text);
  std::vector<std::string> scripts, alerts, exceptions, statuses;
  std::string result_html;

 private:
  void Register(NPObject* object, ObjectKind kind, NPP npp, bool host_allocated);
  PageObject* CreatePageObject(ObjectKind kind);
  void Drop(NPObject* object);
  void Deallocate(NPObject* object);

  mutable std::mutex violations_mutex_;
  std::vector<std::string> violations_;
  std::array<int, kTableEntries + 1> service_calls_{};

  std::unordered_map<const void*, BlockRecord> blocks_;
  // The most recent frees, each with its number, so that a second free of the
  // same address is called a double free. Bounded, so that a long run (the
  // soak's million calls) keeps no growing books of its own: older frees fall
  // out and a late second free of one is still a violation, only named as a
  // block that was never allocated.
  static constexpr size_t kRememberedFrees = 4096;
  std::unordered_map<const void*, uint64_t> freed_blocks_;
  std::deque<std::pair<const void*, uint64_t>> free_order_;
  uint64_t next_free_serial_ = 1;
  uint64_t next_block_serial_ = 1;
  int mem_alloc_calls_ = 0;
  int fail_mem_alloc_at_ = 0;

  std::unordered_map<const NPObject*, ObjectRecord> objects_;
  std::unordered_map<const NPObject*, uint64_t> dead_objects_;  // serial, for messages
  uint64_t next_object_serial_ = 1;
  int create_object_calls_ = 0;
  int fail_create_object_at_ = 0;

  std::map<NPP, std::unique_ptr<Instance>> instances_;
  std::set<NPP> destroyed_instances_;

  PageObject* window_ = nullptr;
  PageObject* document_ = nullptr;
};

}  // namespace nptarvik6::headless::internal
