// What one script method call costs when a page passes a huge text in one of
// its text positions, against one virtual key, next to a call with normal
// arguments. Each iteration is one call; the LastError it left is checked
// every time, so a figure never stands for a call that failed differently than
// the case expects.
//
// Calls go straight to the scriptable object's invoke hook with arguments that
// lend the case's prebuilt texts, as an engine lends its own strings: the
// headless host's Browser::Call copies every text into a fresh buffer first,
// which would add the same tens of milliseconds to each huge case and hide
// what the plug-in itself does. One reference case goes through Browser::Call
// to show that copy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench_binding.h"
#include "bench_main.h"
#include "device/status.h"
#include "headless_browser/browser.h"

namespace nptarvik6::bench {
namespace {

using headless::ScriptValue;

constexpr size_t kHugeBytes = 50'000'000;
constexpr const char* kFactoryHalf = "FFFFFFFF";

ScriptValue N(double number) { return ScriptValue::Number(number); }
ScriptValue S(std::string text) { return ScriptValue::String(std::move(text)); }

std::string Repeat(std::string_view unit, size_t count) {
  std::string text;
  text.reserve(unit.size() * count);
  for (size_t i = 0; i < count; ++i) text.append(unit);
  return text;
}

std::string Huge(char c) { return std::string(kHugeBytes, c); }

struct Case {
  std::string name;
  std::string method;
  // Builds the arguments from the key's path; runs once per case.
  std::function<std::vector<ScriptValue>(const std::string& path)> arguments;
  Status expected;
  bool through_host = false;
  // The baseline takes microseconds; in milliseconds it would read 0.002.
  benchmark::TimeUnit unit = benchmark::kMillisecond;
};

std::vector<Case> Cases() {
  return {
      {"GetVersion/path=key(baseline)", "GetVersion",
       [](const std::string& path) { return std::vector{S(path)}; }, kStatusOk, false,
       benchmark::kMicrosecond},
      {"GetVersion/path=50MB_x", "GetVersion",
       [](const std::string&) { return std::vector{S(Huge('x'))}; }, kStatusNoKey},
      {"YWriteString/text=50MB_a", "YWriteString",
       [](const std::string& path) {
         return std::vector{S(Huge('a')), N(0), S(kFactoryHalf), S(kFactoryHalf), S(path)};
       },
       kStatusTextTooLong},
      {"YWriteString/text=25M_e_acute_2_bytes", "YWriteString",
       [](const std::string& path) {
         return std::vector{S(Repeat("\xC3\xA9", kHugeBytes / 2)), N(0), S(kFactoryHalf),
                            S(kFactoryHalf), S(path)};
       },
       kStatusTextTooLong},
      {"YRead/pw1=50MB_F", "YRead",
       [](const std::string& path) {
         return std::vector{N(0), N(8), S(Huge('F')), S(kFactoryHalf), S(path)};
       },
       kStatusOk},
      {"SetCal_2/key=50MB_1", "SetCal_2",
       [](const std::string& path) {
         return std::vector{S(Huge('1')), S(path)};
       },
       kStatusOk},
      // Every block decrypts to the same eight bytes, none of them zero: the
      // result really is a text of 25 MB, and producing it is the cost.
      {"DecString/cipher=50MB_0(text_of_25MB)", "DecString",
       [](const std::string&) {
         return std::vector{S(Huge('0')), S("0123456789ABCDEF")};
       },
       kStatusOk},
      // Digits that are no cipher text of ours: the decrypted text ends at its
      // first zero byte within a few blocks, and nothing after it is decoded.
      {"DecString/cipher=50MB_random_digits", "DecString",
       [](const std::string&) {
         std::string digits(kHugeBytes, '0');
         uint32_t state = 12345;
         for (char& digit : digits) {
           state = state * 1664525u + 1013904223u;
           digit = "0123456789ABCDEF"[state >> 28];
         }
         return std::vector{S(std::move(digits)), S("0123456789ABCDEF")};
       },
       kStatusOk},
      {"DecString/key=50MB_A", "DecString",
       [](const std::string&) {
         return std::vector{S("0123456789ABCDEF"), S(Huge('A'))};
       },
       kStatusOk},
      {"EncString/path=50MB_x", "EncString",
       [](const std::string&) {
         return std::vector{S("hello"), S(Huge('x'))};
       },
       kStatusNoKey},
      {"GetVersion/path=50MB_x/through_host_copy", "GetVersion",
       [](const std::string&) { return std::vector{S(Huge('x'))}; }, kStatusNoKey, true},
  };
}

// A case's arguments, built once, and variants that lend their texts.
struct PreparedCall {
  const Case* source = nullptr;
  NPIdentifier method = nullptr;
  std::vector<ScriptValue> values;
  std::vector<NPVariant> variants;
  size_t largest_text = 0;
};

// Only the running case's texts are kept, so the program never holds more
// than one case's worth of huge texts.
const PreparedCall& Prepare(const Case& c) {
  static PreparedCall prepared;
  if (prepared.source == &c) return prepared;
  prepared = PreparedCall{};
  prepared.source = &c;
  prepared.method = ThePage().browser.table().getstringidentifier(c.method.c_str());
  prepared.values = c.arguments(ThePage().path);
  for (const ScriptValue& value : prepared.values) {
    prepared.variants.push_back(LentVariant(value));
    if (value.is_string()) {
      prepared.largest_text = std::max(prepared.largest_text, value.text.size());
    }
  }
  return prepared;
}

void Report(benchmark::State& state, const PreparedCall& call, Status last_error) {
  state.counters["LastError"] = last_error;
  state.counters["text_bytes"] = static_cast<double>(call.largest_text);
}

bool Failed(benchmark::State& state, const Case& c, bool ok, Status last_error) {
  if (ok && last_error == c.expected) return false;
  const std::string message = c.method + (ok ? "" : " returned false") + ": LastError " +
                              std::to_string(last_error) + ", expected " +
                              std::to_string(c.expected);
  Fail(state, message);
  return true;
}

void Direct(benchmark::State& state, const Case& c) {
  const PreparedCall& call = Prepare(c);
  BenchPage& page = ThePage();
  NPObject* object = page.key.object;
  Status last_error = kStatusOk;
  for (auto _ : state) {
    NPVariant result{};
    const bool ok = object->_class->invoke(object, call.method, call.variants.data(),
                                           static_cast<uint32_t>(call.variants.size()), &result);
    last_error = page.LastError();
    page.browser.table().releasevariantvalue(&result);
    if (Failed(state, c, ok, last_error)) break;
  }
  Report(state, call, last_error);
}

void ThroughHost(benchmark::State& state, const Case& c) {
  const PreparedCall& call = Prepare(c);
  BenchPage& page = ThePage();
  Status last_error = kStatusOk;
  for (auto _ : state) {
    // The engine's own copy of the arguments is not part of the call.
    state.PauseTiming();
    std::vector<ScriptValue> arguments = call.values;
    state.ResumeTiming();
    const headless::CallResult result = page.browser.Call(page.key, c.method, std::move(arguments));
    last_error = page.LastError();
    if (Failed(state, c, result.ok, last_error)) break;
  }
  Report(state, call, last_error);
}

}  // namespace
}  // namespace nptarvik6::bench

int main(int argc, char** argv) {
  using namespace nptarvik6::bench;
  return RunPageBenchmarks(argc, argv, [](BenchPage&) {
    // Calls that take seconds run once; the rest run until the default minimum
    // time, so the whole program stays well under a minute either way.
    static const std::vector<Case> cases = Cases();
    for (const Case& c : cases) {
      AddBenchmark(
          c.name,
          [&c](benchmark::State& state) {
            if (c.through_host) {
              ThroughHost(state, c);
            } else {
              Direct(state, c);
            }
          },
          c.unit);
    }
  });
}
