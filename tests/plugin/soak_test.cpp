// A page that stays open for hours: a million script calls into
// nptarvik6-virtual.so, loaded with dlopen and set up as a browser finds it,
// one instance throughout. Its virtual bus keeps no log, so whatever the
// process holds at the end is what the plug-in and the host hold.
//
// The resident size may not grow by more than a megabyte from the first
// thousand calls to the last. The heap's bytes in use are held closer: once the
// host's own bounded books are full (its record of recent frees, which tells a
// double free), they may not grow by more than 64 KiB over the remaining
// 900,000 calls, so that a leak of a few bytes per call shows too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/hex.h"
#include "codec/tea.h"
#include "device/status.h"
#include "headless_browser/browser.h"
#include "headless_browser/plugin_library.h"
#include "virtualkey/virtual_key.h"

namespace nptarvik6::testing {
namespace {

using headless::Browser;
using headless::CallResult;
using headless::ScriptValue;

constexpr uint64_t kCalls = 1'000'000;
constexpr uint64_t kWarmUpCalls = 1'000;
constexpr size_t kResidentGrowthAllowed = 1 << 20;
constexpr uint64_t kSettledCalls = 100'000;
constexpr size_t kHeapGrowthAllowed = 64 << 10;

constexpr const char* kPath = "vhid:0";
constexpr const char* kFactory = "FFFFFFFF";
constexpr const char* kCalculationKey = "00112233445566778899AABBCCDDEEFF";

ScriptValue N(double number) { return ScriptValue::Number(number); }
ScriptValue S(std::string text) { return ScriptValue::String(std::move(text)); }
ScriptValue I(int64_t number) { return ScriptValue::Int(static_cast<int32_t>(number)); }

size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

size_t HeapBytesInUse() { return mallinfo2().uordblks; }

// One script step: a call or a read of LastError, and what it must give.
struct Step {
  enum class Kind {
    kCall,
    kLastError,
    kDecryptPrevious,  // DecString of the previous step's text, args[0] the key
  };
  Kind kind = Kind::kCall;
  std::string method;
  std::vector<ScriptValue> args;
  ScriptValue result;     // for kLastError the status as Int32
  bool ok = true;         // false: the engine would throw
  bool any_text = false;  // any string will do (a cipher text, checked by its decryption)
};

Step Call(std::string method, std::vector<ScriptValue> args, ScriptValue result) {
  return {Step::Kind::kCall, std::move(method), std::move(args), std::move(result)};
}
Step LastError(int32_t status) { return {Step::Kind::kLastError, "LastError", {}, I(status)}; }

// Every method family, with values that change from round to round so that a
// stale buffer or answer shows, and the failures a page runs into.
std::vector<Step> Round(uint32_t round, const virtualkey::VirtualKey& model) {
  const uint32_t value = round * 2654435761u;
  const auto answer = [&](uint8_t command) { return I(model.ValueAnswer(command, value)); };
  const int lo = static_cast<int>(round & 0xFF), hi = static_cast<int>((round >> 8) & 0xFF);
  const int address = static_cast<int>(round % 16) * 64;
  const int text_address = 1024 + static_cast<int>(round % 16) * 32;
  // a-umlaut is one byte on the key (code page 1252 in the C locale).
  const std::string text = "soak " + std::to_string(round) + " H\xC3\xA4llo";
  const int text_length = static_cast<int>(text.size()) - 1;

  std::array<uint8_t, 8> block{};
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(round >> (i % 4 * 8));
  std::array<uint8_t, 8> encrypted = block;
  std::array<uint8_t, 16> key{};
  codec::HexToBytes16(kCalculationKey, key);
  codec::TeaEncryptBlock(encrypted, key);

  const ScriptValue path = S(kPath), pw = S(kFactory);
  std::vector<Step> steps = {
      // Queries.
      Call("FindPort", {N(0)}, path),
      Call("FindPort", {N(1)}, ScriptValue::Void()),
      LastError(kStatusNoKey),
      Call("GetVersion", {path}, I(1)),
      LastError(kStatusOk),
      Call("GetVersionEx", {path}, I(1)),
      Call("GetID_1", {path}, I(0x3689A001)),
      Call("GetID_2", {path}, I(1)),
      // Values.
      Call("sWrite", {N(static_cast<int32_t>(value)), path}, I(0)),
      Call("sRead", {path}, answer(0x03)),
      Call("sWrite_2Ex", {N(static_cast<int32_t>(value)), path}, answer(0x04)),
      Call("sWriteEx_New", {N(static_cast<int32_t>(value)), path}, answer(0x0A)),
      Call("FindPort_2", {N(0), N(static_cast<int32_t>(value)), answer(0x03)}, path),
      Call("FindPort_3", {N(0), N(static_cast<int32_t>(value)), answer(0x0A)}, path),
      Call("ReSet", {path}, I(0)),
      // Memory through the buffer: written, the buffer spoilt, read back.
      Call("SetBuf", {N(lo), N(0)}, I(0)),
      Call("SetBuf", {N(hi), N(1)}, I(0)),
      Call("YWrite", {N(address), N(2), pw, pw, path}, I(0)),
      Call("SetBuf", {N(lo ^ 0xFF), N(0)}, I(0)),
      Call("SetBuf", {N(hi ^ 0xFF), N(1)}, I(0)),
      Call("YRead", {N(address), N(2), pw, pw, path}, I(0)),
      Call("GetBuf", {N(0)}, I(lo)),
      Call("GetBuf", {N(1)}, I(hi)),
      // Memory through texts.
      Call("YWriteString", {S(text), N(text_address), pw, pw, path}, I(text_length)),
      Call("YReadString", {N(text_address), N(text_length), pw, pw, path}, S(text)),
      // A write password of its own for a moment, then the factory one back.
      Call("SetWritePassword", {pw, pw, S("12345678"), S("9ABCDEF0"), path}, I(0)),
      Call("YWrite", {N(address), N(2), S("12345678"), S("9ABCDEF0"), path}, I(0)),
      Call("YWrite", {N(address), N(1), pw, pw, path}, I(kStatusKeyRefused)),
      LastError(kStatusKeyRefused),
      Call("SetWritePassword", {S("12345678"), S("9ABCDEF0"), pw, pw, path}, I(0)),
      // Failures: wrong passwords, no key at the path, bad arguments.
      Call("YRead", {N(address), N(2), S("12345678"), S("9ABCDEF0"), path}, I(kStatusReadRefused)),
      LastError(kStatusReadRefused),
      Call("YWrite", {N(address), N(1), S("12345678"), S("9ABCDEF0"), path}, I(kStatusKeyRefused)),
      Call("GetVersion", {S("vhid:9")}, I(0)),
      LastError(kStatusNoKey),
      Call("GetBuf", {N(2032)}, ScriptValue::Void()),
      LastError(kStatusGetIndexOutOfRange),
      Call("YRead", {N(0)}, ScriptValue::Void()),
      LastError(kStatusTooFewArguments),
      Call("GetID_1", {N(5)}, ScriptValue::Void()),
      LastError(kStatusEmptyText),
      Call("DecString", {S("zz"), S("0")}, S("")),
  };
  // A name the object does not have: the engine throws.
  steps.push_back(Call("NoSuchMethod", {path}, ScriptValue::Void()));
  steps.back().ok = false;

  // Calculation on the key, checked against TEA in software.
  steps.push_back(Call("SetCal_2", {S(kCalculationKey), path}, I(0)));
  for (int i = 0; i < 8; ++i) steps.push_back(Call("SetEncBuf", {N(block[i]), N(i)}, I(0)));
  steps.push_back(Call("Cal", {path}, I(0)));
  for (int i = 0; i < 8; ++i) steps.push_back(Call("GetEncBuf", {N(i)}, I(encrypted[i])));
  // A text encrypted on the key and decrypted in software gives the text back,
  // under the key loaded above and under the second slot's, never loaded (zero).
  for (const auto& [method, slot_key] :
       {std::pair{"EncString", kCalculationKey}, std::pair{"EncString_New", "0"}}) {
    steps.push_back(Call(method, {S(text), path}, ScriptValue::Void()));
    steps.back().any_text = true;
    steps.push_back({Step::Kind::kDecryptPrevious, "DecString", {S(slot_key)}, S(text)});
  }
  steps.push_back(LastError(kStatusOk));
  return steps;
}

class Soak : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    library = headless::PluginLibrary::Load(NPTARVIK6_VIRTUAL_PLUGIN, error);
    ASSERT_NE(library, nullptr) << error;
    ASSERT_EQ(browser.Initialize(*library), NPERR_NO_ERROR);
    initialized = true;
    instance = browser.NewInstance();
    ASSERT_NE(instance, nullptr);
    key = browser.ScriptableObject(instance);
    ASSERT_TRUE(key.is_object());
  }

  // Leaves the page as a browser does, also after a failure, and checks the
  // host's books.
  void TearDown() override {
    key = ScriptValue::Void();
    previous = ScriptValue::Void();
    if (instance != nullptr) {
      EXPECT_EQ(browser.DestroyInstance(instance), NPERR_NO_ERROR);
    }
    browser.UnloadPage();
    EXPECT_THAT(browser.Problems(), ::testing::IsEmpty());
    if (initialized) {
      EXPECT_EQ(browser.Shutdown(*library), NPERR_NO_ERROR);
    }
  }

  // Runs one step; an empty text when it gave what it must.
  std::string Run(const Step& step) {
    CallResult call;
    switch (step.kind) {
      case Step::Kind::kCall:
        call = browser.Call(key, step.method, step.args);
        break;
      case Step::Kind::kLastError:
        call = browser.Get(key, step.method);
        break;
      case Step::Kind::kDecryptPrevious:
        if (!previous.is_string()) return "nothing to decrypt: " + previous.Describe();
        call = browser.Call(key, step.method, {previous, step.args[0]});
        break;
    }
    ++calls;
    previous = call.value;
    if (call.ok != step.ok) return call.ok ? "did not throw" : "threw";
    if (step.any_text) return call.value.is_string() ? "" : "gave " + call.value.Describe();
    if (!(call.value == step.result)) {
      return "gave " + call.value.Describe() + ", not " + step.result.Describe();
    }
    return "";
  }

  std::unique_ptr<headless::PluginLibrary> library;
  Browser browser;
  bool initialized = false;
  NPP instance = nullptr;
  ScriptValue key;
  ScriptValue previous;
  uint64_t calls = 0;
};

TEST_F(Soak, AMillionMixedCallsKeepMemoryFlatAndResultsRight) {
  const virtualkey::VirtualKey model;  // the plug-in's default key
  std::optional<size_t> warm_resident, warm_heap, settled_heap;
  uint64_t warm_calls = 0;
  const auto started = std::chrono::steady_clock::now();

  for (uint32_t round = 0; calls < kCalls; ++round) {
    for (const Step& step : Round(round, model)) {
      const std::string wrong = Run(step);
      ASSERT_EQ(wrong, "") << "round " << round << ", call " << calls << ": " << step.method;
    }
    if (!warm_resident && calls >= kWarmUpCalls) {
      warm_resident = ResidentBytes();
      warm_heap = HeapBytesInUse();
      warm_calls = calls;
    }
    if (!settled_heap && calls >= kSettledCalls) settled_heap = HeapBytesInUse();
  }
  ASSERT_GT(*warm_resident, 0u) << "no resident size in /proc/self/statm";
  const size_t end_resident = ResidentBytes();
  const size_t end_heap = HeapBytesInUse();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::printf("after %llu calls: resident %zu KiB, heap in use %zu bytes\n",
              static_cast<unsigned long long>(warm_calls), *warm_resident >> 10, *warm_heap);
  std::printf("after %llu calls: resident %zu KiB, heap in use %zu bytes\n",
              static_cast<unsigned long long>(calls), end_resident >> 10, end_heap);
  std::printf("after %llu calls: heap in use %zu bytes\n",
              static_cast<unsigned long long>(kSettledCalls), *settled_heap);
  std::printf("%.1f s, %.0f calls per second\n", seconds, static_cast<double>(calls) / seconds);
  RecordProperty("warm_resident_bytes", std::to_string(*warm_resident));
  RecordProperty("end_resident_bytes", std::to_string(end_resident));
  RecordProperty("warm_heap_bytes", std::to_string(*warm_heap));
  RecordProperty("end_heap_bytes", std::to_string(end_heap));

  EXPECT_LE(end_resident, *warm_resident + kResidentGrowthAllowed);
  EXPECT_LE(end_heap, *settled_heap + kHeapGrowthAllowed);
  // Before the page goes: what the plug-in did wrong while it was used.
  EXPECT_THAT(browser.Violations(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace nptarvik6::testing
