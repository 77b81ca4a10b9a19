// One page with one instance of a DLL loaded as a Windows browser loads it,
// for the tests that script the DLLs through the headless host.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "headless_browser/browser.h"
#include "headless_browser/plugin_library.h"

namespace nptarvik6::dll_test {

using headless::Browser;
using headless::CallResult;
using headless::HostOptions;
using headless::NumberMode;
using headless::ScriptValue;

inline ScriptValue N(double number) { return ScriptValue::Number(number); }
inline ScriptValue S(std::string text) { return ScriptValue::String(std::move(text)); }

inline constexpr const char* kPassword = "FFFFFFFF";

// One page with one instance of a loaded DLL.
class DllPage {
 public:
  DllPage(const headless::PluginLibrary& library, NumberMode numbers)
      : library_(library), browser_(Options(numbers)) {
    EXPECT_EQ(browser_.Initialize(library_), NPERR_NO_ERROR);
    instance_ = browser_.NewInstance();
    EXPECT_NE(instance_, nullptr);
    key_ = browser_.ScriptableObject(instance_);
  }

  ~DllPage() {
    key_ = ScriptValue::Void();
    EXPECT_EQ(browser_.DestroyInstance(instance_), NPERR_NO_ERROR);
    browser_.UnloadPage();
    EXPECT_THAT(browser_.Problems(), ::testing::IsEmpty());
    EXPECT_EQ(browser_.Shutdown(library_), NPERR_NO_ERROR);
  }

  CallResult Call(const std::string& method, std::vector<ScriptValue> args = {}) {
    return browser_.Call(key_, method, std::move(args));
  }

  // The call's number result, whichever form the engine gives it in.
  double Number(const std::string& method, std::vector<ScriptValue> args = {}) {
    const CallResult call = Call(method, std::move(args));
    EXPECT_TRUE(call.ok) << method;
    return call.value.as_number();
  }

  int32_t LastError() { return browser_.Get(key_, "LastError").value.int32; }

 private:
  static HostOptions Options(NumberMode numbers) {
    HostOptions options;
    options.numbers = numbers;
    return options;
  }

  const headless::PluginLibrary& library_;
  Browser browser_;
  NPP instance_ = nullptr;
  ScriptValue key_;
};

inline std::unique_ptr<headless::PluginLibrary> Load(const char* path) {
  std::string error;
  auto library = headless::PluginLibrary::Load(path, error);
  EXPECT_NE(library, nullptr) << error;
  return library;
}

// Calls every family of methods on the key at `path`, whose ID words are
// 0x11223344 and 0x55667788, version 7 and extended version 9, with factory
// passwords.
inline void ExpectEveryFamilyAnswers(DllPage& page, const ScriptValue& path) {
  EXPECT_EQ(page.Number("GetVersion", {path}), 7);
  EXPECT_EQ(page.Number("GetVersionEx", {path}), 9);
  EXPECT_EQ(page.Number("GetID_1", {path}), 0x11223344);
  EXPECT_EQ(page.Number("GetID_2", {path}), 0x55667788);
  const double answer = page.Number("sWriteEx", {N(1234), path});
  EXPECT_EQ(page.Number("sWrite", {N(1234), path}), 0);
  EXPECT_EQ(page.Number("sRead", {path}), answer);
  EXPECT_EQ(page.Call("FindPort_2", {N(0), N(1234), N(answer)}).value.text, path.text);

  // Texts cross in the system code page (1252 under Wine) and come back.
  EXPECT_EQ(page.Number("YWriteString", {S("Gr\xC3\xBC\xC3\x9F"
                                           "e"),
                                         N(100), S(kPassword), S(kPassword), path}),
            5);
  EXPECT_EQ(page.Call("YReadString", {N(100), N(5), S(kPassword), S(kPassword), path}).value.text,
            "Gr\xC3\xBC\xC3\x9F"
            "e");
  for (int i = 0; i < 8; ++i) EXPECT_EQ(page.Number("SetBuf", {N(i + 1), N(i)}), 0);
  EXPECT_EQ(page.Number("YWrite", {N(200), N(8), S(kPassword), S(kPassword), path}), 0);
  EXPECT_EQ(page.Number("SetBuf", {N(0), N(0)}), 0);
  EXPECT_EQ(page.Number("YRead", {N(200), N(8), S(kPassword), S(kPassword), path}), 0);
  EXPECT_EQ(page.Number("GetBuf", {N(0)}), 1);

  const std::string calculation_key = "00112233445566778899AABBCCDDEEFF";
  EXPECT_EQ(page.Number("SetCal_2", {S(calculation_key), path}), 0);
  const CallResult cipher = page.Call("EncString", {S("a secret"), path});
  ASSERT_TRUE(cipher.value.is_string());
  EXPECT_EQ(page.Call("DecString", {cipher.value, S(calculation_key)}).value.text, "a secret");
  EXPECT_EQ(page.Number("Cal", {path}), 0);
  EXPECT_EQ(page.Number("ReSet", {path}), 0);
}

}  // namespace nptarvik6::dll_test
