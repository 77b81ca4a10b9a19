// What ordinary script method calls cost against one in-process virtual key
// that answers at once, and how much of that is the plug-in's own work per
// exchange with the key (one report sent or fetched): the USB exchanges of a
// real key take about a millisecond each, and the plug-in should add no more
// than 1% to each, its device lock included.
//
// Each iteration is one call straight to the scriptable object's invoke hook,
// its arguments built once (as an engine lends its own strings), and the
// LastError it left is checked every time. Key calls run twice: with a lock
// that costs nothing, and with the Linux product's flock lock (in a folder of
// this program's own, so nothing else can make it wait).
//
// Outside the timed loop, once per case, one call runs with the bus's log on:
// it counts the opens, sends and fetches and the lock holds, and checks the
// call's result. After the timed loop the same reports are replayed twice for
// as many calls as were timed: straight into a copy of the key model (what the
// virtual key itself does: memory, passwords, TEA, value answers), and through
// the virtual bus with its opens and closes (what stands in for the operating
// system and the device). What a call costs beyond them, divided by its
// exchanges, is the plug-in's overhead per exchange:
//   overhead_per_exchange_us             (call - key model) / exchanges
//   overhead_beyond_bus_per_exchange_us  (call - virtual bus) / exchanges
// The first counts the virtual bus (a mutex and a few checks per step) against
// the plug-in, so it is the one held to the 10 µs goal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_binding.h"
#include "bench_main.h"
#include "device/status.h"
#include "device/transport.h"
#include "platform/system_binding.h"
#include "virtualkey/virtual_key.h"

namespace nptarvik6::bench {
namespace {

using headless::ScriptValue;
using virtualkey::ExchangeRecord;
using Clock = std::chrono::steady_clock;

constexpr const char* kFactoryHalf = "FFFFFFFF";
constexpr uint32_t kValue = 0x12345678;
// The longest read YRead allows from address 0: its last piece ends at 2031.
constexpr int kReadLength = 2031;
constexpr size_t kTextBytes = 1024;
// The virtual key's first calculation key slot is all zero when new, so this
// key decrypts what EncString gives.
constexpr const char* kZeroKey = "00000000000000000000000000000000";

ScriptValue N(double number) { return ScriptValue::Number(number); }
ScriptValue S(std::string text) { return ScriptValue::String(std::move(text)); }

// A kilobyte of letters, none of them zero, so the whole text travels.
std::string Kilobyte() {
  std::string text(kTextBytes, 'a');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

bool IsInt(const NPVariant& result, int32_t expected) {
  return result.type == NPVariantType_Int32 && result.value.intValue == expected;
}

std::string_view TextOf(const NPVariant& result) {
  if (result.type != NPVariantType_String) return {};
  return {result.value.stringValue.UTF8Characters, result.value.stringValue.UTF8Length};
}

struct Case {
  std::string name;
  std::string method;
  // Builds the arguments once, before the case's first call.
  std::function<std::vector<ScriptValue>(BenchPage&)> arguments;
  // Checked on the one call outside the timed loop.
  std::function<bool(const NPVariant&)> result_ok;
  bool talks_to_key = true;
};

std::vector<Case> Cases() {
  return {
      {"GetBuf", "GetBuf", [](BenchPage&) { return std::vector{N(0)}; },
       [](const NPVariant& result) { return result.type == NPVariantType_Int32; }, false},
      {"GetVersion", "GetVersion", [](BenchPage& page) { return std::vector{S(page.path)}; },
       [](const NPVariant& result) {
         return IsInt(result, BenchBus().WithKey(
                                  0, [](auto& key) { return int32_t{key.config().version}; }));
       }},
      {"sWriteEx", "sWriteEx",
       [](BenchPage& page) {
         return std::vector{N(kValue), S(page.path)};
       },
       [](const NPVariant& result) {
         const uint32_t answer =
             BenchBus().WithKey(0, [](auto& key) { return key.ValueAnswer(0x03, kValue); });
         return IsInt(result, static_cast<int32_t>(answer));
       }},
      {"YRead/2031_bytes", "YRead",
       [](BenchPage& page) {
         return std::vector{N(0), N(kReadLength), S(kFactoryHalf), S(kFactoryHalf), S(page.path)};
       },
       [](const NPVariant& result) { return IsInt(result, kStatusOk); }},
      {"EncString/text=1KB", "EncString",
       [](BenchPage& page) {
         return std::vector{S(Kilobyte()), S(page.path)};
       },
       [](const NPVariant& result) {
         // The text, its terminator: 1025 bytes, two digits each.
         return TextOf(result).size() == 2 * (kTextBytes + 1);
       }},
      // The cipher text of the same kilobyte, made by the key once; the case
      // checks that it decrypts back to the kilobyte.
      {"DecString/cipher=2050_digits(text_of_1KB)", "DecString",
       [](BenchPage& page) {
         const headless::CallResult cipher =
             page.browser.Call(page.key, "EncString", {S(Kilobyte()), S(page.path)});
         return std::vector{S(cipher.ok && cipher.value.is_string() ? cipher.value.text : ""),
                            S(kZeroKey)};
       },
       [](const NPVariant& result) { return TextOf(result) == Kilobyte(); }, false},
  };
}

// A case's arguments, built once, and variants that lend their texts.
struct PreparedCall {
  NPIdentifier method = nullptr;
  std::vector<ScriptValue> values;
  std::vector<NPVariant> variants;
};

// What one call of a case does on the wire, learnt once.
struct Profile {
  std::string failure;  // empty when the call did what the case expects
  size_t opens = 0;
  size_t sends = 0;
  size_t fetches = 0;
  uint64_t lock_holds = 0;
  std::vector<ExchangeRecord> log;      // opens, reports and closes, in order
  virtualkey::VirtualKey key_before{};  // the model as the call found it
  size_t exchanges() const { return sends + fetches; }
};

struct CaseData {
  PreparedCall call;
  Profile profile;
};

bool Invoke(BenchPage& page, const PreparedCall& call, NPVariant& result) {
  NPObject* object = page.key.object;
  return object->_class->invoke(object, call.method, call.variants.data(),
                                static_cast<uint32_t>(call.variants.size()), &result);
}

PreparedCall Prepare(const Case& c) {
  PreparedCall prepared;
  prepared.method = ThePage().browser.table().getstringidentifier(c.method.c_str());
  prepared.values = c.arguments(ThePage());
  for (const ScriptValue& value : prepared.values) prepared.variants.push_back(LentVariant(value));
  return prepared;
}

// One call with the bus's log on, which the timed calls never have.
Profile Learn(const Case& c, const PreparedCall& call) {
  Profile profile;
  BenchPage& page = ThePage();
  virtualkey::VirtualBus& bus = BenchBus();
  profile.key_before = bus.WithKey(0, [](const virtualkey::VirtualKey& key) { return key; });
  bus.EnableLog();
  const uint64_t holds_before = LockAcquisitions();
  NPVariant result{};
  const bool ok = Invoke(page, call, result);
  profile.lock_holds = LockAcquisitions() - holds_before;
  const Status last_error = page.LastError();
  if (!ok || last_error != kStatusOk || !c.result_ok(result)) {
    profile.failure = c.method + ": " + (ok ? "" : "returned false, ") + "LastError " +
                      std::to_string(last_error) +
                      (c.result_ok(result) ? "" : ", not the expected result");
  }
  page.browser.table().releasevariantvalue(&result);
  profile.log = bus.Log();
  bus.DisableLog();
  for (const ExchangeRecord& record : profile.log) {
    switch (record.kind) {
      case ExchangeRecord::Kind::kOpen:
      case ExchangeRecord::Kind::kOpenRefused:
        ++profile.opens;
        break;
      case ExchangeRecord::Kind::kSetFeature:
        ++profile.sends;
        break;
      case ExchangeRecord::Kind::kGetFeature:
        ++profile.fetches;
        break;
      case ExchangeRecord::Kind::kClose:
        break;
    }
    if (!record.ok && profile.failure.empty()) profile.failure = c.method + ": a step failed";
  }
  return profile;
}

// Each case's data, made on its first run and kept: the counts do not depend
// on the lock.
CaseData& DataFor(const Case& c) {
  static std::map<const Case*, std::unique_ptr<CaseData>> data;
  std::unique_ptr<CaseData>& entry = data[&c];
  if (!entry) {
    entry = std::make_unique<CaseData>();
    entry->call = Prepare(c);
    entry->profile = Learn(c, entry->call);
  }
  return *entry;
}

double Seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

// The key model's own work for one call: the same reports, handled by a copy
// of the model as the call found it.
double KeyModelSeconds(const Profile& profile, int64_t calls) {
  virtualkey::VirtualKey key = profile.key_before;
  std::array<uint8_t, device::kReportBufferSize> report{};
  const Clock::time_point start = Clock::now();
  for (int64_t i = 0; i < calls; ++i) {
    for (const ExchangeRecord& record : profile.log) {
      if (record.kind == ExchangeRecord::Kind::kSetFeature) {
        key.HandleSetFeature(record.bytes);
      } else if (record.kind == ExchangeRecord::Kind::kGetFeature) {
        const auto answer = std::span(report).first(record.bytes.size());
        answer[0] = device::kAnswerReportId;
        key.HandleGetFeature(answer);
        benchmark::DoNotOptimize(report.data());
        benchmark::ClobberMemory();
      }
    }
  }
  return Seconds(Clock::now() - start) / static_cast<double>(calls);
}

// The virtual bus's work for one call: the same opens, reports and closes
// through the bus, the model's work included. Negative when a step failed.
double VirtualBusSeconds(const Profile& profile, int64_t calls) {
  virtualkey::VirtualBus& bus = BenchBus();
  const std::string& path = ThePage().path;
  std::array<uint8_t, device::kReportBufferSize> report{};
  bool ok = true;
  const Clock::time_point start = Clock::now();
  for (int64_t i = 0; i < calls; ++i) {
    std::unique_ptr<platform::HidDevice> device;
    for (const ExchangeRecord& record : profile.log) {
      switch (record.kind) {
        case ExchangeRecord::Kind::kOpen:
        case ExchangeRecord::Kind::kOpenRefused:
          device = bus.Open(path);
          ok = ok && device != nullptr;
          break;
        case ExchangeRecord::Kind::kSetFeature:
          ok = ok && device && device->SetFeature(record.bytes);
          break;
        case ExchangeRecord::Kind::kGetFeature: {
          const auto answer = std::span(report).first(record.bytes.size());
          answer[0] = device::kAnswerReportId;
          ok = ok && device && device->GetFeature(answer);
          break;
        }
        case ExchangeRecord::Kind::kClose:
          device.reset();
          break;
      }
    }
  }
  const double seconds = Seconds(Clock::now() - start) / static_cast<double>(calls);
  return ok ? seconds : -1;
}

constexpr double kMicro = 1e6;

void MethodCall(benchmark::State& state, const Case& c, LockKind lock) {
  if (!ChooseLock(state, lock)) return;
  const CaseData& data = DataFor(c);
  const Profile& profile = data.profile;
  if (!profile.failure.empty()) {
    Fail(state, profile.failure);
    return;
  }
  BenchPage& page = ThePage();
  Status last_error = kStatusOk;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    NPVariant result{};
    const bool ok = Invoke(page, data.call, result);
    last_error = page.LastError();
    page.browser.table().releasevariantvalue(&result);
    if (!ok || last_error != kStatusOk) {
      Fail(state, c.method + (ok ? "" : " returned false") + ": LastError " +
                      std::to_string(last_error) + ", expected 0");
      break;
    }
  }
  const double call = Seconds(Clock::now() - start) / static_cast<double>(state.iterations());
  state.counters["LastError"] = last_error;
  state.counters["exchanges"] = static_cast<double>(profile.exchanges());
  state.counters["opens"] = static_cast<double>(profile.opens);
  state.counters["lock_holds"] = static_cast<double>(profile.lock_holds);
  state.counters["call_us"] = call * kMicro;
  if (profile.exchanges() == 0 || state.iterations() == 0) return;

  const int64_t calls = std::max<int64_t>(state.iterations(), 1);
  const double model = KeyModelSeconds(profile, calls);
  const double bus = VirtualBusSeconds(profile, calls);
  if (bus < 0) {
    Fail(state, "the virtual bus refused a replayed step");
    return;
  }
  const auto exchanges = static_cast<double>(profile.exchanges());
  state.counters["key_model_us"] = model * kMicro;
  state.counters["virtual_bus_us"] = bus * kMicro;
  state.counters["overhead_per_exchange_us"] = (call - model) / exchanges * kMicro;
  state.counters["overhead_beyond_bus_per_exchange_us"] = (call - bus) / exchanges * kMicro;
}

// One hold of the lock as a key operation takes it, through the binding.
void LockHold(benchmark::State& state, LockKind kind) {
  if (!ChooseLock(state, kind)) return;
  platform::DeviceLock& lock = platform::BoundSystem().lock;
  for (auto _ : state) {
    const platform::DeviceLock::Handle handle = lock.Acquire();
    lock.Release(handle);
    if (handle == platform::DeviceLock::kNoHandle) {
      Fail(state, "the lock could not be taken");
      break;
    }
  }
}

const char* LockName(LockKind kind) { return kind == LockKind::kFree ? "free" : "flock"; }

}  // namespace
}  // namespace nptarvik6::bench

int main(int argc, char** argv) {
  using namespace nptarvik6::bench;
  return RunPageBenchmarks(argc, argv, [](BenchPage&) {
    static const std::vector<Case> cases = Cases();
    for (const Case& c : cases) {
      if (!c.talks_to_key) {
        AddBenchmark(c.name,
                     [&c](benchmark::State& state) { MethodCall(state, c, LockKind::kFree); });
        continue;
      }
      for (const LockKind kind : {LockKind::kFree, LockKind::kFlock}) {
        AddBenchmark(c.name + "/lock=" + LockName(kind),
                     [&c, kind](benchmark::State& state) { MethodCall(state, c, kind); });
      }
    }
    for (const LockKind kind : {LockKind::kFree, LockKind::kFlock}) {
      AddBenchmark(std::string("Lock/acquire_release/lock=") + LockName(kind),
                   [kind](benchmark::State& state) { LockHold(state, kind); });
    }
  });
}
