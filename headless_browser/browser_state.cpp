/*
 * Keeps the books for one session: the table of browser services, the page's window and document
 * objects, every NPN_MemAlloc block and every NPObject the session knows, with the host's
 * references counted apart from the plug-in's. A global stack of sessions decides which one is
 * current. Each BrowserState is pushed at construction and again by each Scope around plug-in
 * code, and OwnerOf searches the stack to route object retains and releases to the session that
 * owns the object. Values cross the boundary through HandOut from host to plug-in, TakeResult from
 * plug-in to host, and ReleaseVariant. Every broken rule becomes a violation string, and Problems
 * adds the blocks and references still outstanding.
 */
#include "headless_browser/browser_state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "headless_browser/identifiers.h"

namespace nptarvik6::headless::internal {
namespace {

// Sessions in the order they became current; the last one is current. A
// BrowserState appears once for its lifetime and once more per active Scope.
struct BrowserStateStack {
  // Guards entries; Current and OwnerOf also read the stack under it.
  std::mutex mutex;
  std::vector<BrowserState*> entries;
};

// Never destroyed, so a plug-in's static destructors that still call a service
// after main() find an empty stack rather than a destroyed one.
BrowserStateStack& stack() {
  static BrowserStateStack* const instance = new BrowserStateStack;
  return *instance;
}

void Push(BrowserState* session) {
  std::lock_guard lock(stack().mutex);
  stack().entries.push_back(session);
}

// Removes only the most recent entry for the session, so nested Scopes unwind in order and earlier
// pushes stay. A reverse iterator's base() points one past its element, hence std::next before
// base().
void PopOne(BrowserState* session) {
  std::lock_guard lock(stack().mutex);
  auto& entries = stack().entries;
  auto found = std::find(entries.rbegin(), entries.rend(), session);
  if (found != entries.rend()) entries.erase(std::next(found).base());
}

// Removes the construction entry and any Scope entries left over, so a destroyed session can never
// be current or found by OwnerOf.
void PopAll(BrowserState* session) {
  std::lock_guard lock(stack().mutex);
  std::erase(stack().entries, session);
}

// Formats the pointer with %p for messages; the exact text is platform-defined.
std::string Pointer(const void* pointer) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%p", pointer);
  return buffer;
}

std::string Join(std::string_view a, std::string_view b) {
  std::string text(a);
  text += b;
  return text;
}

// A plug-in may leave any byte in a bool; reading it as bool would be undefined.
bool BoolOf(const NPVariant& value) {
  unsigned char byte;
  // Any non-zero first byte is true; for example, 0x02 reads as true.
  std::memcpy(&byte, &value.value.boolValue, 1);
  return byte != 0;
}

}  // namespace

// The union is zeroed too, so a cleared variant carries no stale pointer or length.
void ClearVariant(NPVariant& value) {
  std::memset(&value.value, 0, sizeof value.value);
  value.type = NPVariantType_Void;
}

// These three act only when some session on the stack holds the object. Otherwise, for example
// after that session's destructor has taken it off the stack, they do nothing.
void RetainForHost(NPObject* object) noexcept {
  if (BrowserState* session = BrowserState::OwnerOf(object)) session->HostRetain(object);
}

void AdoptForHost(NPObject* object) noexcept {
  if (BrowserState* session = BrowserState::OwnerOf(object))
    session->HostAdopt(object, "AdoptObject");
}

void ReleaseFromHost(NPObject* object) noexcept {
  if (BrowserState* session = BrowserState::OwnerOf(object)) session->HostRelease(object);
}

// The session is pushed before the page objects exist, so OwnerOf, which searches only sessions on
// the stack, can find this session's objects from the start. The document object is created only
// in kObject mode.
BrowserState::BrowserState(HostOptions options_in)
    : options(std::move(options_in)), thread(std::this_thread::get_id()) {
  FillTable(table, options);
  plugin_funcs.size = sizeof(NPPluginFuncs);
  Push(this);
  window_ = CreatePageObject(ObjectKind::kWindow);
  if (options.document == HostOptions::Document::kObject) {
    document_ = CreatePageObject(ObjectKind::kDocument);
  }
  ResetPage();
}

BrowserState::~BrowserState() {
  // Off the stack first: the ScriptValues inside the page objects then release
  // nothing, and no plug-in hook can run from here.
  PopAll(this);
  // Page objects are the host's and are deleted. Plug-in objects are freed only when the host's
  // calloc made them; objects from a class's allocate are left alone, without calling deallocate.
  for (auto& [object, record] : objects_) {
    NPObject* mutable_object = const_cast<NPObject*>(object);
    if (record.kind != ObjectKind::kPlugin) {
      delete static_cast<PageObject*>(mutable_object);
    } else if (record.host_allocated) {
      std::free(mutable_object);
    }
  }
  // Every block still live, the plug-in's leaks included, is freed here.
  for (auto& [block, record] : blocks_) std::free(const_cast<void*>(block));
}

BrowserState* BrowserState::Current() {
  std::lock_guard lock(stack().mutex);
  return stack().entries.empty() ? nullptr : stack().entries.back();
}

// Searched newest first, so if two sessions hold the same address the most recent one wins.
BrowserState* BrowserState::OwnerOf(const NPObject* object) {
  std::lock_guard lock(stack().mutex);
  auto& entries = stack().entries;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if ((*it)->objects_.count(object) != 0) return *it;
  }
  return nullptr;
}

// A Scope pushes again even when the session is already current, so nested hooks pop back to the
// right state.
BrowserState::Scope::Scope(BrowserState& session) : session_(session) { Push(&session_); }
BrowserState::Scope::~Scope() { PopOne(&session_); }

// Never throws; the lock keeps reports made from different threads from interleaving.
void BrowserState::Violation(std::string_view message) noexcept {
  try {
    std::lock_guard lock(violations_mutex_);
    violations_.emplace_back(message);
  } catch (...) {
    // Out of memory while reporting: nothing better to do than drop it.
  }
}

void BrowserState::Violation(std::string_view service, std::string_view detail) noexcept {
  try {
    std::string message(service);
    message += detail;
    Violation(message);
  } catch (...) {
    // Falls back to the service name alone when building the longer message fails.
    Violation(service);
  }
}

std::vector<std::string> BrowserState::Violations() const {
  std::lock_guard lock(violations_mutex_);
  return violations_;
}

// Leaks are listed after the violations. Each group is sorted by serial, so the report follows
// creation order whatever order the maps iterate in.
std::vector<std::string> BrowserState::Problems() const {
  std::vector<std::string> problems = Violations();

  std::vector<std::pair<const void*, const BlockRecord*>> blocks;
  for (const auto& [pointer, record] : blocks_) blocks.emplace_back(pointer, &record);
  std::sort(blocks.begin(), blocks.end(),
            [](const auto& a, const auto& b) { return a.second->serial < b.second->serial; });
  for (const auto& [pointer, record] : blocks) {
    problems.push_back("leak: block #" + std::to_string(record->serial) + " of " +
                       std::to_string(record->size) + " bytes (" + record->origin +
                       ") was never freed");
  }

  std::vector<std::pair<const NPObject*, const ObjectRecord*>> objects;
  for (const auto& [object, record] : objects_) objects.emplace_back(object, &record);
  std::sort(objects.begin(), objects.end(),
            [](const auto& a, const auto& b) { return a.second->serial < b.second->serial; });
  for (const auto& [object, record] : objects) {
    // References at or below host_refs belong to the page and only the excess is the plug-in's;
    // for example, a count of 3 with host_refs 1 reports 2 references.
    if (object->referenceCount <= record->host_refs) continue;
    const uint32_t extra = object->referenceCount - record->host_refs;
    problems.push_back("leak: " + Describe(object) + " holds " + std::to_string(extra) +
                       " reference(s) the plug-in never released");
  }
  return problems;
}

// Entries outside 1..kTableEntries are ignored rather than indexed.
void BrowserState::CountService(int entry) {
  if (entry >= 1 && entry <= kTableEntries) ++service_calls_[entry];
}

// Linear scan over the service names; an unknown name gives 0.
int BrowserState::ServiceCalls(std::string_view name) const {
  for (int entry = 1; entry <= kTableEntries; ++entry) {
    if (name == ServiceName(entry)) return service_calls_[entry];
  }
  return 0;
}

// An entry is in the table when the declared size reaches through its slot.
bool BrowserState::TableIncludes(int entry) const {
  return options.table_size >= NPNetscapeFuncsSizeThrough(entry);
}

// Every plug-in call is counted, failed ones included, so the injected failure lands on an exact
// call. The trigger resets to 0 after firing, so only one call fails.
void* BrowserState::PluginAllocate(uint32_t size) {
  ++mem_alloc_calls_;
  if (mem_alloc_calls_ == fail_mem_alloc_at_) {
    fail_mem_alloc_at_ = 0;
    return nullptr;
  }
  // The origin names the call number, for example "NPN_MemAlloc call #3", for leak reports.
  return HostAllocate(size, "NPN_MemAlloc call #" + std::to_string(mem_alloc_calls_));
}

void* BrowserState::HostAllocate(size_t size, std::string origin) {
  // Exactly `size` bytes, so the sanitizers see any read or write past the end.
  void* block = std::malloc(size);
  // malloc(0) may return nullptr, so a 1-byte block is taken instead. A zero-size request still
  // gets a distinct live block, recorded with size 0.
  if (block == nullptr && size == 0) block = std::malloc(1);
  if (block == nullptr) return nullptr;
  // The allocator can reuse a freed address; forgetting the old free keeps WasFreed from calling
  // the new live block freed.
  freed_blocks_.erase(block);
  blocks_[block] = BlockRecord{size, next_block_serial_++, std::move(origin)};
  return block;
}

// Engaged only for a live block, so it also serves as the test of whether a block is the
// session's.
std::optional<size_t> BrowserState::BlockSize(const void* pointer) const {
  auto found = blocks_.find(pointer);
  if (found == blocks_.end()) return std::nullopt;
  return found->second.size;
}

bool BrowserState::WasFreed(const void* pointer) const { return freed_blocks_.count(pointer) != 0; }

// A pointer that is not a live block is never passed to free. It is reported as a double free when
// it was freed recently, and otherwise as foreign.
void BrowserState::Free(const void* pointer, std::string_view service) {
  auto found = blocks_.find(pointer);
  if (found == blocks_.end()) {
    Violation(Join(service, WasFreed(pointer) ? ": double free of " + Pointer(pointer)
                                              : ": " + Pointer(pointer) +
                                                    " was not allocated with NPN_MemAlloc"));
    return;
  }
  blocks_.erase(found);
  const uint64_t serial = next_free_serial_++;
  freed_blocks_[pointer] = serial;
  free_order_.emplace_back(pointer, serial);
  // Only the last kRememberedFrees frees are remembered, which bounds the memory spent on
  // double-free detection.
  if (free_order_.size() > kRememberedFrees) {
    // free_order_ can hold the same address twice. If p was freed as serial 4, reallocated and
    // freed again as serial 9, evicting (p, 4) must leave the entry for 9.
    const auto [oldest, oldest_serial] = free_order_.front();
    free_order_.pop_front();
    // Only when that address was not freed again since.
    if (const auto again = freed_blocks_.find(oldest);
        again != freed_blocks_.end() && again->second == oldest_serial) {
      freed_blocks_.erase(again);
    }
  }
  std::free(const_cast<void*>(pointer));
}

// Relative to the calls made so far: after 5 calls, nth 2 fails the 7th; nth 0 or a negative nth
// cancels.
void BrowserState::FailMemAllocAt(int nth) {
  fail_mem_alloc_at_ = nth > 0 ? mem_alloc_calls_ + nth : 0;
}

// An address reused after deallocation stops being reported as dead.
void BrowserState::Register(NPObject* object, ObjectKind kind, NPP npp, bool host_allocated) {
  dead_objects_.erase(object);
  ObjectRecord record;
  record.kind = kind;
  record.npp = npp;
  // Numbered among the plug-in's objects only, so "object #1" is its first.
  record.serial = kind == ObjectKind::kPlugin ? next_object_serial_++ : 0;
  record.host_allocated = host_allocated;
  objects_[object] = record;
}

PageObject* BrowserState::CreatePageObject(ObjectKind kind) {
  auto* page = new PageObject;
  page->_class = PageObjectClass();
  page->referenceCount = 1;
  page->session = this;
  page->kind = kind;
  Register(page, kind, nullptr, false);
  // host_refs 1 matches the initial count, so Problems sees no leak while the page holds the
  // object.
  objects_[page].host_refs = 1;  // the page's own hold on it
  return page;
}

// Counting and one-shot failure work as in PluginAllocate. A class's allocate must return a fresh
// object, and one still registered is refused. The host sets _class and a count of 1 itself,
// overriding whatever allocate left there.
NPObject* BrowserState::PluginCreateObject(NPP npp, NPClass* klass) {
  ++create_object_calls_;
  if (create_object_calls_ == fail_create_object_at_) {
    fail_create_object_at_ = 0;
    return nullptr;
  }
  NPObject* object = nullptr;
  bool host_allocated = false;
  if (klass->allocate != nullptr) {
    object = klass->allocate(npp, klass);
    if (object == nullptr) return nullptr;
    if (objects_.count(object) != 0) {
      Violation("NPN_CreateObject: allocate returned " + Describe(object) +
                ", which is still alive");
      return nullptr;
    }
  } else {
    // A zeroed NPObject from calloc, marked host_allocated so that Deallocate and the destructor
    // free it.
    object = static_cast<NPObject*>(std::calloc(1, sizeof(NPObject)));
    if (object == nullptr) return nullptr;
    host_allocated = true;
  }
  object->_class = klass;
  object->referenceCount = 1;
  Register(object, ObjectKind::kPlugin, npp, host_allocated);
  return object;
}

void BrowserState::FailCreateObjectAt(int nth) {
  fail_create_object_at_ = nth > 0 ? create_object_calls_ + nth : 0;
}

size_t BrowserState::live_plugin_objects() const {
  // Page objects are in objects_ too and are excluded here.
  return static_cast<size_t>(std::count_if(objects_.begin(), objects_.end(), [](const auto& entry) {
    return entry.second.kind == ObjectKind::kPlugin;
  }));
}

const ObjectRecord* BrowserState::Live(const NPObject* object) const {
  auto found = objects_.find(object);
  return found == objects_.end() ? nullptr : &found->second;
}

// Tells three failures apart for the message: null, an address whose object was deallocated (named
// by its serial), and an address the session never registered.
bool BrowserState::CheckObject(const NPObject* object, std::string_view service) {
  if (object == nullptr) {
    Violation(Join(service, ": null object"));
    return false;
  }
  if (objects_.count(object) != 0) return true;
  auto dead = dead_objects_.find(object);
  if (dead != dead_objects_.end()) {
    Violation(
        Join(service, ": object #" + std::to_string(dead->second) + " was already deallocated"));
  } else {
    Violation(Join(service, ": " + Pointer(object) + " is not an object made by NPN_CreateObject"));
  }
  return false;
}

std::string BrowserState::Describe(const NPObject* object) const {
  auto found = objects_.find(object);
  if (found == objects_.end()) {
    auto dead = dead_objects_.find(object);
    if (dead != dead_objects_.end()) {
      return "deallocated object #" + std::to_string(dead->second);
    }
    return "unknown object " + Pointer(object);
  }
  switch (found->second.kind) {
    case ObjectKind::kWindow:
      return "the window object";
    case ObjectKind::kDocument:
      return "the page's document object";
    case ObjectKind::kPlugin:
      break;
  }
  // Plug-in objects are named by serial and class pointer, for example "object #2 (class ...)".
  return "object #" + std::to_string(found->second.serial) + " (class " + Pointer(object->_class) +
         ")";
}

void BrowserState::PluginRetain(NPObject* object) {
  // uint32_t wraps to 0 after 4294967295; the wrap is reported and the count stays wrapped.
  ++object->referenceCount;
  if (object->referenceCount == 0) {
    Violation("NPN_RetainObject: the reference count of " + Describe(object) + " wrapped around");
  }
}

// A release must not take the count below zero or below the host's own references; either case is
// reported and the count is left as it is. Otherwise the count drops, and the object is
// deallocated at zero.
void BrowserState::PluginRelease(NPObject* object, std::string_view service) {
  auto found = objects_.find(object);
  if (found == objects_.end()) {
    auto dead = dead_objects_.find(object);
    if (dead != dead_objects_.end()) {
      Violation(Join(service, ": object #" + std::to_string(dead->second) +
                                  " released after its count reached zero (release below zero)"));
    } else {
      CheckObject(object, service);
    }
    return;
  }
  const ObjectRecord& record = found->second;
  if (object->referenceCount == 0) {
    Violation(Join(service, ": " + Describe(object) + " released below zero"));
    return;
  }
  // Going below the host's own references would free an object the page still
  // uses; a browser would crash later, the host reports and keeps it alive.
  if (object->referenceCount <= record.host_refs) {
    Violation(Join(service, ": " + Describe(object) +
                                " released a reference the plug-in does not hold (count " +
                                std::to_string(object->referenceCount) + ", all the page's)"));
    return;
  }
  // Reached only when the count is above host_refs; for example, count 2 with host_refs 1 goes to
  // 1 and the object lives on.
  Drop(object);
}

// Objects the session does not hold are ignored here, as in HostAdopt and HostRelease.
void BrowserState::HostRetain(NPObject* object) {
  auto found = objects_.find(object);
  if (found == objects_.end()) return;
  ++found->second.host_refs;
  ++object->referenceCount;
}

// Takes over one reference the plug-in handed back, moving it from the plug-in's share to the
// host's without changing the count. Example: a page object at count 1 with host_refs 1, returned
// without a retain, is reported and raised to count 2, and then host_refs becomes 2.
void BrowserState::HostAdopt(NPObject* object, std::string_view from) {
  auto found = objects_.find(object);
  if (found == objects_.end()) return;
  if (object->referenceCount <= found->second.host_refs) {
    Violation(Join(from, ": returned " + Describe(object) +
                             " without a reference for the caller (NPN_RetainObject missing)"));
    ++object->referenceCount;  // keeps the books balanced from here on
  }
  ++found->second.host_refs;
}

void BrowserState::HostRelease(NPObject* object) {
  auto found = objects_.find(object);
  // A release the host never took is ignored.
  if (found == objects_.end() || found->second.host_refs == 0) return;
  --found->second.host_refs;
  Drop(object);
}

void BrowserState::Drop(NPObject* object) {
  if (--object->referenceCount == 0) Deallocate(object);
}

void BrowserState::Deallocate(NPObject* object) {
  auto found = objects_.find(object);
  // Copied before erasing, because the record dies with the map entry. The object leaves objects_
  // before deallocate runs, so anything that hook calls sees it as dead.
  const ObjectRecord record = found->second;
  objects_.erase(found);
  dead_objects_[object] = record.serial;
  // The window and document accessors then give null, and ResetPage skips the missing object.
  if (record.kind == ObjectKind::kWindow) window_ = nullptr;
  if (record.kind == ObjectKind::kDocument) document_ = nullptr;
  NPClass* klass = object->_class;
  // When the class has a deallocate, that hook frees the object. Otherwise only the host's calloc
  // memory can be freed; an object from the class's allocate is reported and left.
  if (klass != nullptr && klass->deallocate != nullptr) {
    klass->deallocate(object);
  } else if (record.host_allocated) {
    std::free(object);
  } else {
    Violation("deallocation: object #" + std::to_string(record.serial) +
              " came from its class's allocate, but the class has no deallocate to free it");
  }
}

// Gecko mode sends integral values in int32 range as Int32, so 3.0 becomes Int32 3. 2.5, 3e9, -0
// and NaN (for which every comparison is false) stay Double. WebKit mode always sends Double.
NPVariant BrowserState::NumberVariant(double value) const {
  NPVariant variant{};
  const bool fits =
      value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
  if (options.numbers == NumberMode::kGecko && fits && std::trunc(value) == value &&
      !(value == 0 && std::signbit(value))) {
    variant.type = NPVariantType_Int32;
    variant.value.intValue = static_cast<int32_t>(value);
  } else {
    variant.type = NPVariantType_Double;
    variant.value.doubleValue = value;
  }
  return variant;
}

// Gecko mode needs a class of the constructor struct version; WebKit mode only needs the hook.
bool BrowserState::CanConstruct(const NPClass* klass) const {
  if (klass == nullptr || klass->construct == nullptr) return false;
  return options.numbers == NumberMode::kWebKit ||
         klass->structVersion >= NP_CLASS_STRUCT_VERSION_CTOR;
}

bool BrowserState::CheckVariant(const NPVariant& value, std::string_view where) {
  switch (value.type) {
    case NPVariantType_Void:
    case NPVariantType_Null:
    case NPVariantType_Bool:
    case NPVariantType_Int32:
    case NPVariantType_Double:
      // Scalar types pass as they are; their bits are not checked.
      return true;
    case NPVariantType_String: {
      const NPString& text = value.value.stringValue;
      if (text.UTF8Characters == nullptr && text.UTF8Length != 0) {
        Violation(Join(
            where, ": String with null characters and length " + std::to_string(text.UTF8Length)));
        return false;
      }
      // A freed address that has since been reallocated is live again and passes.
      if (text.UTF8Characters != nullptr && WasFreed(text.UTF8Characters) &&
          !BlockSize(text.UTF8Characters)) {
        Violation(Join(where, ": String characters point to freed memory"));
        return false;
      }
      return true;
    }
    case NPVariantType_Object:
      return CheckObject(value.value.objectValue, where);
  }
  // Reached for any type value outside the NPVariantType enumerators.
  Violation(Join(where, ": invalid variant type " + std::to_string(static_cast<int>(value.type))));
  return false;
}

// Converts without taking anything over: strings are copied, object pointers go to
// ScriptValue::Object, and the variant still owns whatever it held. Null characters give an empty
// string, and unknown types give Void.
ScriptValue BrowserState::CopyArgument(const NPVariant& value) {
  switch (value.type) {
    case NPVariantType_Null:
      return ScriptValue::Null();
    case NPVariantType_Bool:
      return ScriptValue::Bool(BoolOf(value));
    case NPVariantType_Int32:
      return ScriptValue::Int(value.value.intValue);
    case NPVariantType_Double:
      return ScriptValue::Number(value.value.doubleValue);
    case NPVariantType_String: {
      const NPString& text = value.value.stringValue;
      if (text.UTF8Characters == nullptr) return ScriptValue::String("");
      return ScriptValue::String(std::string(text.UTF8Characters, text.UTF8Length));
    }
    case NPVariantType_Object:
      return ScriptValue::Object(value.value.objectValue);
    default:
      return ScriptValue::Void();
  }
}

// Int32 goes through NumberVariant too, so in WebKit mode a script 5 reaches the plug-in as Double
// 5.0. Strings, objects and Void give a zeroed Void variant.
NPVariant BrowserState::ScalarVariant(const ScriptValue& value) const {
  NPVariant variant{};
  switch (value.type) {
    case NPVariantType_Null:
      variant.type = NPVariantType_Null;
      break;
    case NPVariantType_Bool:
      variant.type = NPVariantType_Bool;
      variant.value.boolValue = value.boolean;
      break;
    case NPVariantType_Int32:
      variant = NumberVariant(value.int32);
      break;
    case NPVariantType_Double:
      variant = NumberVariant(value.number);
      break;
    default:
      break;
  }
  return variant;
}

// Produces a variant the plug-in owns: a string goes in a new tracked block of exactly its length,
// and an object gets a reference added for the plug-in. A failed allocation, or an object that is
// no longer live, gives Void.
NPVariant BrowserState::HandOut(const ScriptValue& value) {
  NPVariant variant{};
  switch (value.type) {
    case NPVariantType_String: {
      void* block = HostAllocate(value.text.size(), "string handed to the plug-in");
      if (block == nullptr) break;  // Void: the engine ran out of memory
      std::memcpy(block, value.text.data(), value.text.size());
      variant.type = NPVariantType_String;
      variant.value.stringValue.UTF8Characters = static_cast<const NPUTF8*>(block);
      variant.value.stringValue.UTF8Length = static_cast<uint32_t>(value.text.size());
      break;
    }
    case NPVariantType_Object:
      if (Live(value.object) != nullptr) {
        PluginRetain(value.object);
        variant.type = NPVariantType_Object;
        variant.value.objectValue = value.object;
      }
      break;
    default:
      variant = ScalarVariant(value);
      break;
  }
  return variant;
}

// Consumes a variant the plug-in filled: a string is copied and its block freed, an object's
// reference is adopted by the host, and scalars are copied. The variant is cleared at the end so
// nothing is released twice.
ScriptValue BrowserState::TakeResult(NPVariant& result, std::string_view hook) {
  ScriptValue value;
  switch (result.type) {
    case NPVariantType_String: {
      const NPString text = result.value.stringValue;
      if (text.UTF8Characters == nullptr) {
        if (text.UTF8Length != 0) {
          Violation(Join(hook, ": String result with null characters and length " +
                                   std::to_string(text.UTF8Length)));
        }
        value = ScriptValue::String("");
        break;
      }
      const std::optional<size_t> size = BlockSize(text.UTF8Characters);
      if (!size) {
        // The bytes of a freed block are not read. A foreign buffer that was not freed is copied
        // but left unfreed.
        if (WasFreed(text.UTF8Characters)) {
          Violation(Join(hook, ": String result points to freed memory"));
          value = ScriptValue::String("");
        } else {
          Violation(Join(hook, ": String result not allocated with NPN_MemAlloc"));
          value = ScriptValue::String(std::string(text.UTF8Characters, text.UTF8Length));
        }
        break;
      }
      size_t length = text.UTF8Length;
      // The length is clamped to the block: length 10 in a 6-byte block is reported and 6 bytes
      // are copied.
      if (length > *size) {
        Violation(Join(hook, ": String result of length " + std::to_string(length) +
                                 " in a block of " + std::to_string(*size) + " bytes"));
        length = *size;
      }
      value = ScriptValue::String(std::string(text.UTF8Characters, length));
      // Freed only after the copy; a bad length still frees the whole block.
      Free(text.UTF8Characters, hook);
      break;
    }
    case NPVariantType_Object: {
      NPObject* object = result.value.objectValue;
      // An invalid object gives Void and is neither adopted nor released.
      if (CheckObject(object, hook)) {
        HostAdopt(object, hook);
        value = ScriptValue::Wrap(object);
      }
      break;
    }
    default:
      // Scalars and invalid types go through CheckVariant; an invalid type gives Void.
      if (CheckVariant(result, hook)) value = CopyArgument(result);
      break;
  }
  ClearVariant(result);
  return value;
}

// Releases what a variant owns on behalf of the named service: a string block through Free and an
// object through PluginRelease, so misuse is reported rather than crashing. The variant is cleared
// in every case, the invalid type included.
void BrowserState::ReleaseVariant(NPVariant& value, std::string_view service) {
  switch (value.type) {
    case NPVariantType_String:
      if (value.value.stringValue.UTF8Characters != nullptr) {
        Free(value.value.stringValue.UTF8Characters, service);
      }
      break;
    case NPVariantType_Object:
      if (value.value.objectValue != nullptr) PluginRelease(value.value.objectValue, service);
      break;
    case NPVariantType_Void:
    case NPVariantType_Null:
    case NPVariantType_Bool:
    case NPVariantType_Int32:
    case NPVariantType_Double:
      break;
    default:
      Violation(
          Join(service, ": invalid variant type " + std::to_string(static_cast<int>(value.type))));
      break;
  }
  ClearVariant(value);
}

// names and values are filled completely before their data() pointers are taken, since growing a
// vector can move the strings. The record is on the heap, so its npp address, handed to the
// plug-in as the NPP, stays stable while the map changes. ndata points back at the record.
Instance& BrowserState::AddInstance(
    const std::vector<std::pair<std::string, std::string>>& attributes) {
  auto instance = std::make_unique<Instance>();
  instance->mime = Browser::kMimeType;
  for (const auto& [name, value] : attributes) {
    instance->names.push_back(name);
    instance->values.push_back(value);
  }
  // Pointers taken only once the strings stop moving.
  for (size_t i = 0; i < attributes.size(); ++i) {
    instance->argn.push_back(instance->names[i].data());
    instance->argv.push_back(instance->values[i].data());
  }
  instance->npp.ndata = instance.get();
  NPP npp = &instance->npp;
  // A reused address is no longer reported as destroyed.
  destroyed_instances_.erase(npp);
  Instance& added = *instance;
  instances_[npp] = std::move(instance);
  return added;
}

Instance* BrowserState::FindInstance(NPP npp) {
  auto found = instances_.find(npp);
  return found == instances_.end() ? nullptr : found->second.get();
}

void BrowserState::RemoveInstance(NPP npp) {
  // Only a removed record is remembered as destroyed, so an unknown pointer stays unknown.
  if (instances_.erase(npp) != 0) destroyed_instances_.insert(npp);
}

// Reports null, destroyed and unknown instances separately.
bool BrowserState::CheckInstance(NPP npp, std::string_view service) {
  if (npp == nullptr) {
    Violation(Join(service, ": null instance"));
    return false;
  }
  if (instances_.count(npp) != 0) return true;
  Violation(Join(service, destroyed_instances_.count(npp) != 0
                              ? ": instance " + Pointer(npp) + " was already destroyed"
                              : ": unknown instance " + Pointer(npp)));
  return false;
}

void BrowserState::ResetPage() {
  std::map<std::string, ScriptValue> window_properties;
  std::map<std::string, ScriptValue> document_properties;
  switch (options.document) {
    case HostOptions::Document::kObject:
      window_properties["document"] = ScriptValue::Object(document_);
      document_properties["title"] = ScriptValue::String(options.title);
      break;
    case HostOptions::Document::kNotAnObject:
      // kNotAnObject makes window.document the number 0; kMissing leaves it absent.
      window_properties["document"] = ScriptValue::Number(0);
      break;
    case HostOptions::Document::kMissing:
      break;
  }
  // Swapped rather than assigned: the old values die at the end of this scope,
  // after the maps are consistent, since their release may run plug-in hooks
  // that read the page.
  if (window_ != nullptr) std::swap(window_->properties, window_properties);
  if (document_ != nullptr) std::swap(document_->properties, document_properties);
}

// Recognises a few exact spellings of an append to the result element and, when the page has that
// element, records one fixed paragraph per script at most. Any script containing alert( is
// recorded whole. Nothing else in the script is interpreted.
void BrowserState::RunScript(const std::string& text) {
  static constexpr std::string_view kAppendToResult[] = {
      "document.getElementById('result').innerHTML +=",
      "document.getElementById(\"result\").innerHTML +=",
      "document.getElementById('result').insertAdjacentHTML('beforeend',",
      "document.getElementById(\"result\").insertAdjacentHTML(\"beforeend\",",
  };
  for (std::string_view statement : kAppendToResult) {
    if (options.result_element && text.find(statement) != std::string::npos) {
      result_html += "<p>NPN_Evaluate() test, document = [object HTMLDocument]</p>";
      break;
    }
  }
  if (text.find("alert(") != std::string::npos) alerts.push_back(text);
}

}  // namespace nptarvik6::headless::internal
