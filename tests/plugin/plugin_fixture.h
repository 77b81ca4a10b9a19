// One page with the in-process plug-in under the headless host, against the
// test's virtual bus. Every test ends with the host's books balanced.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../device/key_fixture.h"
#include "headless_browser/browser.h"
#include "virtualkey/virtual_bus.h"
#include "virtualkey/virtual_setup.h"

// The entry points of the plug-in linked in, in this OS's form.
#if defined(_WIN32)
extern "C" NPError NPTARVIK6_ENTRY_CALL NP_GetEntryPoints(NPPluginFuncs* plugin_funcs);
extern "C" NPError NPTARVIK6_ENTRY_CALL NP_Initialize(NPNetscapeFuncs* browser_funcs);
#else
extern "C" NPError NP_Initialize(NPNetscapeFuncs* browser_funcs, NPPluginFuncs* plugin_funcs);
extern "C" const char* NP_GetMIMEDescription();
extern "C" NPError NP_GetValue(void* future, NPPVariable variable, void* value);
#endif
extern "C" NPError NPTARVIK6_ENTRY_CALL NP_Shutdown();

namespace nptarvik6::testing {

CountingLock& TestLock();
virtualkey::VirtualBus& TestBus();

using headless::Browser;
using headless::CallResult;
using headless::HostOptions;
using headless::NumberMode;
using headless::ScriptValue;

inline ScriptValue N(double number) { return ScriptValue::Number(number); }
inline ScriptValue S(std::string text) { return ScriptValue::String(std::move(text)); }

// The plug-in linked into the test, offered to the host like a loaded library.
inline headless::PluginLibrary& InProcessPlugin() {
  static headless::PluginLibrary library;
#if defined(_WIN32)
  library.get_entry_points = NP_GetEntryPoints;
  library.initialize_browser_table = NP_Initialize;
#else
  library.initialize = NP_Initialize;
  library.mime_description = NP_GetMIMEDescription;
  library.get_value = NP_GetValue;
#endif
  library.shutdown = NP_Shutdown;
  return library;
}

class PluginPage {
 public:
  explicit PluginPage(HostOptions options = {}, std::string_view setup = "key")
      : browser(std::move(options)) {
    std::string error;
    EXPECT_TRUE(virtualkey::ApplySetup(setup, TestBus(), error)) << error;
    EXPECT_EQ(browser.Initialize(InProcessPlugin()), NPERR_NO_ERROR);
  }

  // Opens an instance and takes its scriptable object.
  void Open() {
    instance = browser.NewInstance();
    ASSERT_NE(instance, nullptr);
    key = browser.ScriptableObject(instance);
    ASSERT_TRUE(key.is_object());
  }

  // Drops every script reference, ends the instance and the page, and checks
  // the host's books.
  void Close() {
    key = ScriptValue::Void();
    if (instance != nullptr) {
      EXPECT_EQ(browser.DestroyInstance(instance), NPERR_NO_ERROR);
    }
    instance = nullptr;
    browser.UnloadPage();
    EXPECT_THAT(browser.Problems(), ::testing::IsEmpty());
    EXPECT_EQ(TestLock().acquired, TestLock().released);
    EXPECT_EQ(TestBus().OpenHandles(), 0u);
  }

  CallResult Call(const std::string& method, std::vector<ScriptValue> args = {}) {
    return browser.Call(key, method, std::move(args));
  }

  int32_t LastError() {
    const CallResult last_error = browser.Get(key, "LastError");
    EXPECT_TRUE(last_error.ok && last_error.value.is_int32());
    return last_error.value.int32;
  }

  Browser browser;
  NPP instance = nullptr;
  ScriptValue key;
};

}  // namespace nptarvik6::testing
