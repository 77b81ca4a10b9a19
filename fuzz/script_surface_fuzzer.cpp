// Script against the plug-in's objects as a page would run it, under the
// headless host: arbitrary method names with argument lists of every value
// type, property reads and writes, the objects' other hooks, browser
// allocations that fail, and the instance ending while script still holds its
// objects. After every step the host must have seen no broken rule, the device
// lock must be free, no key handle open, and each object must answer as its
// class promises with a status from the known set; once the page is gone
// nothing may be left behind.
//
// SCRIPT_SURFACE_TRACE=1 prints every step of a replayed input to stderr.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device/status.h"
#include "headless_browser/browser.h"
#include "methods/method_table.h"
#include "platform/linux/iconv_code_page.h"
#include "platform/system_binding.h"
#include "virtualkey/virtual_bus.h"
#include "virtualkey/virtual_setup.h"

extern "C" NPError NP_Initialize(NPNetscapeFuncs* browser_funcs, NPPluginFuncs* plugin_funcs);
extern "C" const char* NP_GetMIMEDescription();
extern "C" NPError NP_GetValue(void* future, NPPVariable variable, void* value);
extern "C" NPError NPTARVIK6_ENTRY_CALL NP_Shutdown();

namespace nptarvik6 {
namespace {

using namespace std::string_view_literals;
using headless::Browser;
using headless::CallResult;
using headless::ScriptValue;

constexpr int kMaxSteps = 64;
constexpr size_t kMaxArguments = 8;
constexpr size_t kMaxNameLength = 32;  // the host keeps every name it interns
constexpr size_t kLongText = 4096;
constexpr size_t kTextBudget = 64 * 1024;  // per input, so a slow input stays the exception
constexpr size_t kMaxPluginObjects = 8;
constexpr size_t kMaxResults = 4;

bool trace = false;
int step_number = 0;
std::string step;  // what the current step does, for the report of a finding

[[noreturn]] void Fail(std::string_view what) {
  std::fprintf(stderr, "script_surface_fuzzer: step %d (%s): %.*s\n", step_number, step.c_str(),
               static_cast<int>(what.size()), what.data());
  std::abort();
}

void Check(bool condition, std::string_view what) {
  if (!condition) Fail(what);
}

// Counts holds and stops at the first nested or unbalanced one: on a real key
// the first would deadlock and the second would let two pages' traffic mix.
class BalancedLock final : public platform::DeviceLock {
 public:
  Handle Acquire() override {
    if (held_) Fail("the device lock was taken while already held");
    held_ = true;
    ++acquired_;
    return kHandle;
  }
  void Release(Handle handle) override {
    if (!held_) Fail("the device lock was released while free");
    if (handle != kHandle) Fail("the device lock was released with a handle it never gave");
    held_ = false;
    ++released_;
  }
  bool free() const { return !held_ && acquired_ == released_; }

 private:
  static constexpr Handle kHandle = 7;
  bool held_ = false;
  uint64_t acquired_ = 0;
  uint64_t released_ = 0;
};

virtualkey::VirtualBus& Bus() {
  static virtualkey::VirtualBus bus;
  return bus;
}

BalancedLock& Lock() {
  static BalancedLock lock;
  return lock;
}

// Buses a page may meet: the usual single key, none, two, a foreign device
// first, an unopenable key, keys whose exchanges fail in each way the
// transport knows, and report lengths other than the usual.
constexpr std::string_view kSetups[] = {
    "key",
    "",
    "key; key id=12345678:9ABCDEF0 version=2 extended=3",
    "foreign vendor=1234 product=5678; key",
    "key; unopenable 0; key",
    "key; fault 0 send-fails",
    "key; fault 0 fetch-fails skip=1",
    "key; fault 0 status-refused",
    "key; fault 0 wrong-ack skip=2",
    "key report=9",
    "key report=1",
    "key report=4096",
};

// Numbers at the edges of every conversion: NaN, infinities, -0, the int32
// limits and just beyond, fractions, and the addresses and lengths the key's
// memory and the object's buffers end at.
constexpr double kNumbers[] = {
    std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    -0.0,
    0.0,
    0.5,
    -0.5,
    -1.0,
    3.99,
    65535.5,
    7.0,
    8.0,
    16.0,
    17.0,
    2031.0,
    2032.0,
    2039.5,
    2040.0,
    2048.0,
    65536.0,
    2147483647.0,
    2147483647.5,
    2147483648.0,
    -2147483648.0,
    -2147483649.0,
    4294967295.0,
    4294967296.0,
    1e300,
    -1e300,
    std::numeric_limits<double>::max(),
    std::numeric_limits<double>::denorm_min(),
};

constexpr int32_t kIntegers[] = {
    std::numeric_limits<int32_t>::min(),
    std::numeric_limits<int32_t>::max(),
    0,
    1,
    -1,
    7,
    8,
    9,
    16,
    17,
    255,
    256,
    2024,
    2031,
    2032,
    2039,
    2040,
    2047,
    2048,
    32767,
    -32768,
    65535,
    65536,
    0x3689A001,
};

// Texts methods take: password halves, calculation keys, cipher texts, key
// paths, and text the code page has to convert or cannot.
constexpr std::string_view kTexts[] = {
    "FFFFFFFF"sv,
    "ffffffff"sv,
    "00000000"sv,
    "12345678"sv,
    "FFFFFFFFF"sv,
    "F"sv,
    "0"sv,
    "0123456789ABCDEF0123456789ABCDEF"sv,
    "0123456789abcdef0123456789abcdef01"sv,
    "00000000000000000000000000000000"sv,
    "3689A001"sv,
    "00000001"sv,
    "A3F07C1D92B44E6A"sv,
    "A3F07C1D92B44E6A5B"sv,
    "A3F07C1D92B44E6A0"sv,
    "vhid:0"sv,
    "vhid:1"sv,
    "vhid:2"sv,
    "vhid:"sv,
    "/dev/hidraw0"sv,
    "zz"sv,
    "0x12"sv,
    "-1"sv,
    " 7"sv,
    "hello"sv,
    "\xC3\xA4\xC3\xB6\xC3\xBC"sv,  // in code page 1252
    "\xE2\x82\xAC"sv,              // 0x80 there
    "\xE4\xB8\xAD"sv,              // not there
    "\xF0\x9F\x98\x80"sv,          // not there, and four bytes long
    "\xC3"sv,                      // cut short
    "\xFF\xFE\x80"sv,              // never UTF-8
    "\xED\xA0\x80"sv,              // a surrogate
    "a\0b"sv,
    "\0"sv,
    ""sv,
};

// How many arguments each method takes; fewer make it fail with
// kStatusTooFewArguments before it does anything.
struct Arity {
  std::string_view method;
  size_t arguments;
};
constexpr Arity kArities[] = {
    {"sWrite", 2},       {"sRead", 1},         {"FindPort", 1},        {"FindPort_2", 3},
    {"YWrite", 5},       {"YRead", 5},         {"GetID_1", 1},         {"GetID_2", 1},
    {"GetVersion", 1},   {"sWrite_2", 2},      {"SetReadPassword", 5}, {"SetWritePassword", 5},
    {"YWriteString", 5}, {"YReadString", 5},   {"GetBuf", 1},          {"SetBuf", 2},
    {"SetCal_2", 2},     {"Cal", 1},           {"EncString", 2},       {"DecString", 2},
    {"sWriteEx", 2},     {"sWrite_2Ex", 2},    {"GetEncBuf", 1},       {"SetEncBuf", 2},
    {"FindPort_3", 3},   {"sWriteEx_New", 2},  {"sWrite_2Ex_New", 2},  {"SetCal_New", 2},
    {"Cal_New", 1},      {"EncString_New", 2}, {"GetVersionEx", 1},    {"ReSet", 1},
};

// Names the page and the plug-in use elsewhere, which the key object must
// leave to the embed element, and near misses of its own.
constexpr std::string_view kOtherNames[] = {
    "document",  "body",      "createElement", "createTextNode", "appendChild", "foof",
    "pluginobj", "plugindoc", "title",         "getversion",     "GETVERSION",  "toString",
    "valueOf",   "id",        "style",         "length",         "0",           "",
};

template <typename T, size_t N>
T Pick(FuzzedDataProvider& input, const T (&table)[N]) {
  return table[input.ConsumeIntegralInRange<size_t>(0, N - 1)];
}

bool IsMethod(std::string_view name) {
  const auto& table = methods::MethodTable();
  return std::any_of(table.begin(), table.end(),
                     [&](const methods::MethodEntry& entry) { return entry.name == name; });
}

size_t ArityOf(std::string_view method) {
  for (const Arity& arity : kArities) {
    if (arity.method == method) return arity.arguments;
  }
  Fail("no arity for method " + std::string(method));
}

// What a method makes of a number argument, from the value script passed. The
// host hands an integral number over as Int32 or Double depending on its mode,
// which must come to the same: truncated toward zero, INT32_MIN for NaN, the
// infinities and anything else outside int32; true and false are 1 and 0, any
// other type is 0.
int32_t ScriptNumber(const ScriptValue& value) {
  if (value.is_int32()) return value.int32;
  if (value.is_bool()) return value.boolean ? 1 : 0;
  if (!value.is_double()) return 0;
  const double number = std::trunc(value.number);
  if (!(number >= -2147483648.0 && number <= 2147483647.0)) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(number);
}

// The object's two byte buffers as script can know them. Scripts reach bytes
// 0 to 2031 of the data buffer and 0 to 7 of the block buffer; a fresh object
// has them zeroed. A byte the key may have written (YRead into the data
// buffer, Cal into the block buffer) is unknown until script reads it.
constexpr int16_t kUnknown = -1;
struct Buffers {
  std::array<int16_t, 2032> data{};
  std::array<int16_t, 8> block{};
};

// A call's effect on the buffers, worked out before the call.
struct BufferCall {
  enum class Kind { kNone, kGet, kSet, kKeyWritesData, kKeyWritesBlock } kind = Kind::kNone;
  bool block = false;   // the block buffer, not the data buffer
  bool enough = false;  // enough arguments
  int32_t index = 0;
  int32_t value = 0;
};

BufferCall BufferCallOf(std::string_view name, const std::vector<ScriptValue>& args) {
  BufferCall call;
  const bool get = name == "GetBuf" || name == "GetEncBuf";
  const bool set = name == "SetBuf" || name == "SetEncBuf";
  if (name == "YRead") call.kind = BufferCall::Kind::kKeyWritesData;
  if (name == "Cal" || name == "Cal_New") call.kind = BufferCall::Kind::kKeyWritesBlock;
  if (!get && !set) return call;
  call.kind = get ? BufferCall::Kind::kGet : BufferCall::Kind::kSet;
  call.block = name == "GetEncBuf" || name == "SetEncBuf";
  // Get takes the index; set takes the value, then the index.
  call.enough = args.size() >= (get ? 1u : 2u);
  if (call.enough) {
    call.index = ScriptNumber(args[get ? 0 : 1]);
    if (set) call.value = ScriptNumber(args[0]);
  }
  return call;
}

// The key object claims its methods and the names below as methods; only the
// methods can be called.
bool KeyObjectHasMethod(std::string_view name) {
  return IsMethod(name) || name == "LastError" || name == "PluginType" || name == "foo";
}

bool KeyObjectHasProperty(std::string_view name) {
  return name == "LastError" || name == "PluginType";
}

std::string Printable(std::string_view text) {
  std::string printable;
  for (const char c : text.substr(0, 64)) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      printable += c;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(c));
      printable += escape;
    }
  }
  if (text.size() > 64) printable += "...(" + std::to_string(text.size()) + " bytes)";
  return printable;
}

std::string DescribeArguments(const std::vector<ScriptValue>& args) {
  std::string text;
  for (const ScriptValue& arg : args) {
    if (!text.empty()) text += ", ";
    text += arg.is_string() ? "String(\"" + Printable(arg.text) + "\")" : arg.Describe();
  }
  return text;
}

// The plug-in linked in, offered to the host like a loaded library.
headless::PluginLibrary& InProcessPlugin() {
  static headless::PluginLibrary library;
  library.initialize = NP_Initialize;
  library.mime_description = NP_GetMIMEDescription;
  library.get_value = NP_GetValue;
  library.shutdown = NP_Shutdown;
  return library;
}

// The plug-in's objects script holds: key objects (the scriptable object and
// the one published on the window) and the objects PluginType makes.
enum class Kind { kKeyObject, kTypeObject };

// The first few of the host's reports, one a line.
std::string Listed(const std::vector<std::string>& reports) {
  std::string text;
  for (size_t i = 0; i < reports.size() && i < 5; ++i) text += "\n  " + reports[i];
  if (reports.size() > 5) text += "\n  ...";
  return text;
}

struct Held {
  ScriptValue value;
  Kind kind;
};

// One page with one instance, driven from one input.
class Page {
 public:
  Page(FuzzedDataProvider& input, headless::HostOptions options)
      : input_(input), browser_(std::move(options)) {
    // Steps hold a reference to their target while new objects are tracked.
    plugin_objects_.reserve(kMaxPluginObjects);
  }

  void Open(int fail_create_at, int fail_alloc_at) {
    step = "open";
    Check(browser_.Initialize(InProcessPlugin()) == NPERR_NO_ERROR, "NP_Initialize failed");
    InjectCreateFailure(fail_create_at);
    InjectAllocFailure(fail_alloc_at);
    NPError error = NPERR_NO_ERROR;
    instance_ = browser_.NewInstance(&error);
    Check(instance_ != nullptr && error == NPERR_NO_ERROR, "NPP_New failed");
    CreateFailureFired(0);  // the published object's, if any: it only goes missing
    const int creates = browser_.create_object_calls();
    ScriptValue key = browser_.ScriptableObject(instance_);
    if (!key.is_object()) {
      // Only a failed NPN_CreateObject may cost the object, and a later
      // request must make it.
      Check(CreateFailureFired(creates), "no scriptable object");
      key = browser_.ScriptableObject(instance_);
    }
    Check(key.is_object(), "no scriptable object after a failed creation was retried");
    Track(Held{std::move(key), Kind::kKeyObject});
    // The instance publishes a second key object on the window unless its
    // creation failed or there is no window.
    ScriptValue published = browser_.WindowProperty("pluginobj");
    if (published.is_object()) Track(Held{std::move(published), Kind::kKeyObject});
    if (ScriptValue window = browser_.Window(); window.is_object()) {
      page_objects_.push_back(std::move(window));
    }
    if (ScriptValue document = browser_.Document(); document.is_object()) {
      page_objects_.push_back(std::move(document));
    }
    CheckBooks();
  }

  void Run() {
    for (step_number = 1; step_number <= kMaxSteps && input_.remaining_bytes() > 0; ++step_number) {
      const uint8_t op = input_.ConsumeIntegralInRange<uint8_t>(0, 31);
      if (op < 20) {
        CallStep();
      } else if (op < 22) {
        GetStep();
      } else if (op < 24) {
        SetStep();
      } else if (op < 26) {
        QueryStep();
      } else if (op < 28) {
        OtherHookStep();
      } else if (op < 30) {
        InjectStep();
      } else if (op < 31) {
        RefetchStep();
      } else {
        DestroyStep();
      }
      CheckBooks();
    }
  }

  // Script lets go of everything, the instance ends, the page goes.
  void Close() {
    step_number = 0;
    step = "close";
    plugin_objects_.clear();
    page_objects_.clear();
    if (instance_ != nullptr) {
      Check(browser_.DestroyInstance(instance_) == NPERR_NO_ERROR, "NPP_Destroy failed");
      instance_ = nullptr;
    }
    browser_.UnloadPage();
    CheckBooks();
    const std::vector<std::string> problems = browser_.Problems();
    if (!problems.empty()) Fail("the host's books after the page:" + Listed(problems));
    Check(browser_.Shutdown(InProcessPlugin()) == NPERR_NO_ERROR, "NP_Shutdown failed");
  }

 private:
  // --- Steps -----------------------------------------------------------------

  void CallStep() {
    Held& target = Target();
    const std::string name = Name();
    std::vector<ScriptValue> args = Arguments();
    Describe("Call", target, name, args);
    const bool invoked = target.kind == Kind::kKeyObject && IsMethod(name);
    const bool too_few = invoked && args.size() < ArityOf(name);
    const BufferCall buffer_call = invoked ? BufferCallOf(name, args) : BufferCall{};
    if (target.kind == Kind::kKeyObject) ExpectStatusUnchanged(target);
    const int32_t status_before = target.kind == Kind::kKeyObject ? Status(target) : 0;
    const int allocs = browser_.mem_alloc_calls();
    const CallResult result = browser_.Call(target.value, name, std::move(args));
    const bool alloc_failed = AllocFailureFired(allocs);
    Trace(result);
    // Method wrappers report failures in the status and always return true;
    // every other name makes the engine throw.
    Check(result.ok == invoked, invoked ? "a method call failed" : "a non-method call succeeded");
    if (!invoked) {
      if (target.kind == Kind::kKeyObject) ExpectStatusUnchanged(target);
      return;
    }
    const ScriptValue& value = result.value;
    Check(value.is_void() || value.is_int32() || value.is_string(),
          "a method returned neither nothing, a number nor a text: " + value.Describe());
    const int32_t status = ReadStatus(target);
    statuses_[target.value.object] = status;
    const bool status_kept = CheckBuffers(target, buffer_call, value, status_before, status);
    if (too_few) {
      Check(status == kStatusTooFewArguments && value.is_void(),
            "too few arguments went unnoticed");
    } else if (!status_kept) {
      Check(status != kStatusTooFewArguments, "enough arguments were reported as too few");
    }
    if (value.is_string()) {
      Check(status == kStatusOk, "a text result with status " + std::to_string(status));
      if (results_.size() == kMaxResults) results_.erase(results_.begin());
      results_.push_back(value.text);
    }
    if (alloc_failed) {
      Check(status == kStatusOutOfMemory, "a failed allocation left status " +
                                              std::to_string(status) + ", not kStatusOutOfMemory");
      Check(value.is_void(), "a result after its allocation failed: " + value.Describe());
    }
  }

  void GetStep() {
    Held& target = Target();
    const std::string name = Name();
    Describe("Get", target, name, {});
    const int creates = browser_.create_object_calls();
    CallResult result = browser_.Get(target.value, name);
    const bool create_failed = CreateFailureFired(creates);
    Trace(result);
    if (target.kind == Kind::kTypeObject || !KeyObjectHasProperty(name)) {
      // An absent property reads as undefined.
      Check(result.ok && result.value.is_void(), "an absent property read as something");
    } else if (name == "LastError") {
      Check(result.ok && result.value.is_int32(), "LastError is not an Int32");
      Check(result.value.int32 == Status(target), "LastError changed without a method call");
    } else {
      // PluginType makes an object while the instance lives and the browser
      // gives one.
      const bool expected = instance_ != nullptr && !create_failed;
      Check(result.ok == expected, expected ? "PluginType failed" : "PluginType succeeded");
      if (result.ok) {
        Check(result.value.is_object(), "PluginType is not an object");
        Track(Held{std::move(result.value), Kind::kTypeObject});
      }
    }
    if (target.kind == Kind::kKeyObject) ExpectStatusUnchanged(target);
  }

  void SetStep() {
    Held& target = Target();
    const std::string name = Name();
    const ScriptValue value = Value();
    Describe("Set", target, name, {value});
    // Both classes take an assignment to LastError, and ignore it.
    Check(browser_.Set(target.value, name, value) == (name == "LastError"),
          name == "LastError" ? "an assignment to LastError was refused"
                              : "an assignment to another property was taken");
    if (target.kind == Kind::kKeyObject) ExpectStatusUnchanged(target);
  }

  void QueryStep() {
    Held& target = Target();
    const std::string name = Name();
    const bool key_object = target.kind == Kind::kKeyObject;
    switch (input_.ConsumeIntegralInRange<uint8_t>(0, 2)) {
      case 0:
        Describe("HasMethod", target, name, {});
        Check(browser_.HasMethod(target.value, name) == (key_object && KeyObjectHasMethod(name)),
              "HasMethod answered wrong");
        break;
      case 1:
        Describe("HasProperty", target, name, {});
        Check(
            browser_.HasProperty(target.value, name) == (key_object && KeyObjectHasProperty(name)),
            "HasProperty answered wrong");
        break;
      default:
        Describe("RemoveProperty", target, name, {});
        Check(!browser_.RemoveProperty(target.value, name), "a property was removed");
        break;
    }
    if (key_object) ExpectStatusUnchanged(target);
  }

  void OtherHookStep() {
    Held& target = Target();
    const bool key_object = target.kind == Kind::kKeyObject;
    switch (input_.ConsumeIntegralInRange<uint8_t>(0, 2)) {
      case 0: {
        Describe("Enumerate", target, "", {});
        const headless::EnumerateResult result = browser_.Enumerate(target.value);
        Check(!result.ok && result.names.empty(), "an object enumerated its names");
        break;
      }
      case 1: {
        std::vector<ScriptValue> args = Arguments();
        Describe("CallDefault", target, "", args);
        const int allocs = browser_.mem_alloc_calls();
        const CallResult result = browser_.CallDefault(target.value, std::move(args));
        const bool alloc_failed = AllocFailureFired(allocs);
        Trace(result);
        // The key object answers a fixed text while it can allocate one; the
        // type object is no function.
        Check(result.ok == (key_object && !alloc_failed), "calling the object answered wrong");
        if (result.ok) {
          Check(result.value.is_string() && result.value.text == "default method return val",
                "calling the key object gave " + result.value.Describe());
        }
        break;
      }
      default: {
        std::vector<ScriptValue> args = Arguments();
        Describe("Construct", target, "", args);
        const int creates = browser_.create_object_calls();
        CallResult result = browser_.Construct(target.value, std::move(args));
        const bool create_failed = CreateFailureFired(creates);
        Trace(result);
        // Only the type object constructs, and only while its instance lives.
        const bool expected = !key_object && instance_ != nullptr && !create_failed;
        Check(result.ok == expected, "construction answered wrong");
        if (result.ok) {
          Check(result.value.is_object() && result.value.object != target.value.object,
                "construction gave no new object");
          Track(Held{std::move(result.value), Kind::kTypeObject});
        }
        break;
      }
    }
    if (key_object) ExpectStatusUnchanged(target);
  }

  void InjectStep() {
    const bool create = input_.ConsumeBool();
    const int nth = input_.ConsumeIntegralInRange<int>(1, 4);
    step =
        std::string(create ? "FailCreateObjectAt(" : "FailMemAllocAt(") + std::to_string(nth) + ")";
    if (trace) std::fprintf(stderr, "step %d: %s\n", step_number, step.c_str());
    if (create) {
      InjectCreateFailure(nth);
    } else {
      InjectAllocFailure(nth);
    }
  }

  // The browser asks for the scriptable object again, as it does for every
  // script context: the same object while the instance lives.
  void RefetchStep() {
    step = "ScriptableObject";
    if (trace) std::fprintf(stderr, "step %d: %s\n", step_number, step.c_str());
    if (instance_ == nullptr) return;
    const int creates = browser_.create_object_calls();
    const ScriptValue again = browser_.ScriptableObject(instance_);
    Check(browser_.create_object_calls() == creates, "the scriptable object was made again");
    Check(again.is_object() && again.object == plugin_objects_.front().value.object,
          "the scriptable object changed");
  }

  // The instance ends while script still holds its objects.
  void DestroyStep() {
    step = "DestroyInstance";
    if (trace) std::fprintf(stderr, "step %d: %s\n", step_number, step.c_str());
    if (instance_ == nullptr) return;
    Check(browser_.DestroyInstance(instance_) == NPERR_NO_ERROR, "NPP_Destroy failed");
    instance_ = nullptr;
  }

  // The buffer methods take their index as unsigned, so anything outside the
  // buffer is refused with a status; within it they leave the status of the
  // call before in place. Returns whether the call kept the status so.
  bool CheckBuffers(const Held& target, const BufferCall& call, const ScriptValue& value,
                    int32_t status_before, int32_t status) {
    Buffers& buffers = buffers_.at(target.value.object);
    const std::span<int16_t> buffer =
        call.block ? std::span<int16_t>(buffers.block) : std::span<int16_t>(buffers.data);
    const bool reachable = call.index >= 0 && static_cast<size_t>(call.index) < buffer.size();
    switch (call.kind) {
      case BufferCall::Kind::kNone:
        return false;
      case BufferCall::Kind::kKeyWritesData:
        std::fill(buffers.data.begin(), buffers.data.end(), kUnknown);
        return false;
      case BufferCall::Kind::kKeyWritesBlock:
        std::fill(buffers.block.begin(), buffers.block.end(), kUnknown);
        return false;
      case BufferCall::Kind::kGet:
        if (!call.enough) return false;
        if (!reachable) {
          Check(status == kStatusGetIndexOutOfRange && value.is_void(),
                "a read outside the buffer at " + std::to_string(call.index) + " gave " +
                    value.Describe() + " with status " + std::to_string(status));
          return false;
        }
        Check(status == status_before, "a read within the buffer changed the status");
        Check(value.is_int32() && value.int32 >= 0 && value.int32 <= 255,
              "a buffer byte read as " + value.Describe());
        if (buffer[call.index] != kUnknown) {
          Check(value.int32 == buffer[call.index],
                "byte " + std::to_string(call.index) + " read as " + value.Describe() +
                    ", was set to " + std::to_string(buffer[call.index]));
        }
        buffer[call.index] = static_cast<int16_t>(value.int32);
        return true;
      case BufferCall::Kind::kSet:
        if (!call.enough) return false;
        if (!reachable) {
          Check(status == kStatusSetIndexOutOfRange && value.is_void(),
                "a write outside the buffer at " + std::to_string(call.index) + " gave " +
                    value.Describe() + " with status " + std::to_string(status));
          return false;
        }
        Check(status == status_before, "a write within the buffer changed the status");
        Check(value.is_int32() && value.int32 == 0, "a buffer write gave " + value.Describe());
        buffer[call.index] = static_cast<int16_t>(call.value & 0xFF);
        return true;
    }
    return false;
  }

  // --- Input -----------------------------------------------------------------

  // Mostly the scriptable object, else any plug-in object script holds.
  Held& Target() {
    const size_t index = input_.ConsumeIntegralInRange<size_t>(0, kMaxPluginObjects - 1);
    return index < plugin_objects_.size() ? plugin_objects_[index] : plugin_objects_.front();
  }

  std::string Name() {
    const auto& table = methods::MethodTable();
    switch (input_.ConsumeIntegralInRange<uint8_t>(0, 7)) {
      case 0:
      case 1:
      case 2:
        return std::string(table[input_.ConsumeIntegralInRange<size_t>(0, table.size() - 1)].name);
      case 3:
        return std::string(Pick(input_, kOtherNames));
      case 4:
        return "LastError";
      case 5:
        return "PluginType";
      case 6:
        return "foo";
      default:
        return input_.ConsumeRandomLengthString(kMaxNameLength);
    }
  }

  std::vector<ScriptValue> Arguments() {
    std::vector<ScriptValue> args(input_.ConsumeIntegralInRange<size_t>(0, kMaxArguments));
    for (ScriptValue& arg : args) arg = Value();
    return args;
  }

  ScriptValue Value() {
    switch (input_.ConsumeIntegralInRange<uint8_t>(0, 11)) {
      case 0:
        return ScriptValue::Void();
      case 1:
        return ScriptValue::Null();
      case 2:
        return ScriptValue::Bool(input_.ConsumeBool());
      case 3:
        return ScriptValue::Int(Pick(input_, kIntegers));
      case 4:
        return ScriptValue::Int(input_.ConsumeIntegral<int32_t>());
      case 5:
        return ScriptValue::Number(Pick(input_, kNumbers));
      case 6:
        // Every bit pattern, NaNs with payloads included.
        return ScriptValue::Number(std::bit_cast<double>(input_.ConsumeIntegral<uint64_t>()));
      case 7:
        return AnyObject();
      case 8:
        // A text a method gave earlier: a found path, a cipher text, a read text.
        if (!results_.empty()) {
          return ScriptValue::String(
              results_[input_.ConsumeIntegralInRange<size_t>(0, results_.size() - 1)]);
        }
        [[fallthrough]];
      default:
        return ScriptValue::String(Text());
    }
  }

  ScriptValue AnyObject() {
    const size_t index =
        input_.ConsumeIntegralInRange<size_t>(0, plugin_objects_.size() + page_objects_.size() - 1);
    return index < plugin_objects_.size() ? plugin_objects_[index].value
                                          : page_objects_[index - plugin_objects_.size()];
  }

  std::string Text() {
    std::string text;
    switch (input_.ConsumeIntegralInRange<uint8_t>(0, 2)) {
      case 0:
        text = Pick(input_, kTexts);
        break;
      case 1:
        text = input_.ConsumeBytesAsString(input_.ConsumeIntegralInRange<size_t>(0, 64));
        break;
      default: {
        // A long text from a short piece, without a long input.
        const std::string piece =
            input_.ConsumeBytesAsString(input_.ConsumeIntegralInRange<size_t>(1, 8));
        const size_t length = input_.ConsumeIntegralInRange<size_t>(0, kLongText);
        while (!piece.empty() && text.size() < length) text += piece;
        text.resize(std::min(text.size(), length));
        break;
      }
    }
    text.resize(std::min(text.size(), text_budget_));
    text_budget_ -= text.size();
    return text;
  }

  // --- Books -----------------------------------------------------------------

  void CheckBooks() {
    const std::vector<std::string> violations = browser_.Violations();
    if (!violations.empty()) Fail("the host saw broken rules:" + Listed(violations));
    Check(Lock().free(), "the device lock is held after the step");
    Check(Bus().OpenHandles() == 0, "a key handle stayed open");
  }

  void Track(Held held) {
    if (held.kind == Kind::kKeyObject) {
      statuses_.emplace(held.value.object, kStatusOk);
      buffers_.try_emplace(held.value.object);
    }
    if (plugin_objects_.size() < kMaxPluginObjects) plugin_objects_.push_back(std::move(held));
  }

  int32_t Status(const Held& target) { return statuses_.at(target.value.object); }

  int32_t ReadStatus(const Held& target) {
    const CallResult last_error = browser_.Get(target.value, "LastError");
    Check(last_error.ok && last_error.value.is_int32(), "LastError is not an Int32");
    const int32_t status = last_error.value.int32;
    Check(DescribeStatus(status).name != "kStatusUnknown",
          "LastError is an unknown status: " + std::to_string(status));
    return status;
  }

  // A key object's status is its own: only its own method calls change it.
  void ExpectStatusUnchanged(const Held& target) {
    const int32_t status = ReadStatus(target);
    if (status != Status(target)) {
      Fail("LastError went from " + std::to_string(Status(target)) + " to " +
           std::to_string(status) + " without a method call on its object");
    }
  }

  // Injected failures hit the nth call from now; the host counts them, and
  // they are remembered here as absolute call numbers to tell which step
  // they hit.
  void InjectAllocFailure(int nth) {
    browser_.FailMemAllocAt(nth);
    alloc_fail_at_ = nth > 0 ? browser_.mem_alloc_calls() + nth : 0;
  }

  void InjectCreateFailure(int nth) {
    browser_.FailCreateObjectAt(nth);
    create_fail_at_ = nth > 0 ? browser_.create_object_calls() + nth : 0;
  }

  static bool Fired(int& fail_at, int before, int after) {
    const bool fired = fail_at != 0 && before < fail_at && fail_at <= after;
    if (fail_at != 0 && fail_at <= after) fail_at = 0;
    return fired;
  }

  bool AllocFailureFired(int before) {
    return Fired(alloc_fail_at_, before, browser_.mem_alloc_calls());
  }

  bool CreateFailureFired(int before) {
    return Fired(create_fail_at_, before, browser_.create_object_calls());
  }

  void Describe(const char* operation, const Held& target, std::string_view name,
                const std::vector<ScriptValue>& args) {
    step = std::string(operation) + " on " +
           (target.kind == Kind::kKeyObject ? "key object " : "type object ") +
           std::to_string(&target - plugin_objects_.data());
    if (!name.empty()) step += " \"" + Printable(name) + "\"";
    step += " with " + std::to_string(args.size()) + " argument(s)";
    if (trace) {
      std::fprintf(stderr, "step %d: %s: %s\n", step_number, step.c_str(),
                   DescribeArguments(args).c_str());
    }
  }

  void Trace(const CallResult& result) const {
    if (!trace) return;
    const std::string value = result.value.is_string()
                                  ? "String(\"" + Printable(result.value.text) + "\")"
                                  : result.value.Describe();
    std::fprintf(stderr, "  -> %s %s\n", result.ok ? "ok" : "failed", value.c_str());
  }

  FuzzedDataProvider& input_;
  Browser browser_;
  NPP instance_ = nullptr;            // null once destroyed
  std::vector<Held> plugin_objects_;  // the scriptable object first
  std::vector<ScriptValue> page_objects_;
  std::map<const NPObject*, int32_t> statuses_;  // of key objects, as last read
  std::map<const NPObject*, Buffers> buffers_;   // of key objects
  std::vector<std::string> results_;             // texts methods returned
  size_t text_budget_ = kTextBudget;
  int alloc_fail_at_ = 0;
  int create_fail_at_ = 0;
};

}  // namespace

const platform::SystemBinding& platform::BoundSystem() {
  static platform::IconvCodePage code_page(1252);
  static const SystemBinding system{Bus(), Lock(), code_page};
  return system;
}

}  // namespace nptarvik6

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace nptarvik6;
  // The plug-in prints a debug line for much of what it does; the fuzzer's
  // own output goes to stderr.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  const char* trace_setting = std::getenv("SCRIPT_SURFACE_TRACE");
  trace = trace_setting != nullptr && *trace_setting != '\0' && *trace_setting != '0';
  for (const methods::MethodEntry& entry : methods::MethodTable()) ArityOf(entry.name);
  for (const std::string_view setup : kSetups) {
    std::string error;
    if (!virtualkey::ApplySetup(setup, Bus(), error)) {
      std::fprintf(stderr, "script_surface_fuzzer: setup \"%.*s\": %s\n",
                   static_cast<int>(setup.size()), setup.data(), error.c_str());
      std::abort();
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nptarvik6;
  FuzzedDataProvider input(data, size);
  const std::string_view setup = Pick(input, kSetups);
  std::string error;
  step_number = 0;
  step = "setup";
  Check(virtualkey::ApplySetup(setup, Bus(), error), error);

  const uint8_t choices = input.ConsumeIntegral<uint8_t>();
  headless::HostOptions options;
  options.numbers =
      (choices & 1) != 0 ? headless::NumberMode::kGecko : headless::NumberMode::kWebKit;
  options.window_object = (choices & 6) != 6;
  options.document = (choices & 24) == 8    ? headless::HostOptions::Document::kNotAnObject
                     : (choices & 24) == 16 ? headless::HostOptions::Document::kMissing
                                            : headless::HostOptions::Document::kObject;
  // Sometimes a browser allocation fails while the instance starts.
  const int fail_create_at = (choices >> 5) == 1 ? 1 : (choices >> 5) == 2 ? 2 : 0;
  const int fail_alloc_at = (choices >> 5) == 3 ? 1 : 0;
  if (trace) {
    std::fprintf(stderr, "setup \"%.*s\", %s, window %s, document %d, fail create %d alloc %d\n",
                 static_cast<int>(setup.size()), setup.data(),
                 options.numbers == headless::NumberMode::kGecko ? "Gecko" : "WebKit",
                 options.window_object ? "yes" : "no", static_cast<int>(options.document),
                 fail_create_at, fail_alloc_at);
  }

  Page page(input, std::move(options));
  page.Open(fail_create_at, fail_alloc_at);
  page.Run();
  page.Close();
  return 0;
}
