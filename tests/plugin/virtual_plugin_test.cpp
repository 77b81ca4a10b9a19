// nptarvik6-virtual.so as a browser sees it: loaded with dlopen from a folder
// of its own, set up through its one extra function, scripted through the host.
#include <dlfcn.h>

#include <filesystem>

#include "headless_browser/browser.h"
#include "headless_browser/plugin_library.h"
#include "plugin_fixture.h"

namespace nptarvik6::testing {
namespace {

using ConfigureFunc = int (*)(const char*);

class VirtualPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loads from a folder that holds nothing else, as a browser's plug-in folder.
    folder = std::filesystem::temp_directory_path() /
             ("nptarvik6-plugins-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto copy = folder / "nptarvik6-virtual.so";
    std::filesystem::copy_file(NPTARVIK6_VIRTUAL_PLUGIN, copy,
                               std::filesystem::copy_options::overwrite_existing);
    std::string error;
    library = headless::PluginLibrary::Load(copy.string(), error);
    ASSERT_NE(library, nullptr) << error;
    configure = reinterpret_cast<ConfigureFunc>(library->Symbol("nptarvik6_virtual_configure"));
    ASSERT_NE(configure, nullptr);
  }

  void TearDown() override {
    library.reset();
    std::filesystem::remove_all(folder);
  }

  std::filesystem::path folder;
  std::unique_ptr<headless::PluginLibrary> library;
  ConfigureFunc configure = nullptr;
};

TEST_F(VirtualPlugin, ExportsOnlyTheEntryPointsAndTheSetupFunction) {
  for (const char* name :
       {"NP_Initialize", "NP_Shutdown", "NP_GetMIMEDescription", "NP_GetValue"}) {
    EXPECT_NE(library->Symbol(name), nullptr) << name;
  }
  // Nothing of the core leaks out to clash with a browser's own symbols.
  for (const char* name : {"NP_GetEntryPoints", "_ZN9nptarvik66plugin12BrowserFuncsEv",
                           "_ZN9nptarvik66device10GetVersionERKNS0_10KeyContextERiSt17basic_string_"
                           "viewIcSt11char_traitsIcEE"}) {
    EXPECT_EQ(library->Symbol(name), nullptr) << name;
  }
  EXPECT_STREQ(library->mime_description(), "application/nptarvik6-plugin:bic:nptarvik6");
}

TEST_F(VirtualPlugin, OffersOneFactoryKeyUntilSetUp) {
  headless::HostOptions options;
  Browser browser(options);
  ASSERT_EQ(browser.Initialize(*library), NPERR_NO_ERROR);
  const NPP instance = browser.NewInstance();
  ASSERT_NE(instance, nullptr);
  ScriptValue key = browser.ScriptableObject(instance);

  const CallResult path = browser.Call(key, "FindPort", {N(0)});
  ASSERT_TRUE(path.value.is_string());
  EXPECT_EQ(browser.Call(key, "GetVersion", {path.value}).value.int32, 1);
  EXPECT_EQ(browser.Call(key, "GetVersionEx", {path.value}).value.int32, 1);
  EXPECT_EQ(browser.Call(key, "GetID_1", {path.value}).value.int32, 0x3689A001);
  EXPECT_EQ(browser.Call(key, "GetID_2", {path.value}).value.int32, 1);
  EXPECT_EQ(browser.Call(key, "YRead", {N(0), N(8), S("FFFFFFFF"), S("FFFFFFFF"), path.value})
                .value.int32,
            0);
  EXPECT_TRUE(browser.Call(key, "FindPort", {N(1)}).value.is_void());

  // Two keys, the second with its own ID and refusing its first reset (the
  // answer after the version query that precedes it).
  ASSERT_EQ(configure("key; key id=11223344:55667788 version=7; fault 1 status-refused skip=1"), 0);
  const CallResult second = browser.Call(key, "FindPort", {N(1)});
  ASSERT_TRUE(second.value.is_string());
  EXPECT_EQ(browser.Call(key, "ReSet", {second.value}).value.int32, kStatusKeyRefused);
  EXPECT_EQ(browser.Call(key, "GetID_1", {second.value}).value.int32, 0x11223344);
  EXPECT_EQ(browser.Call(key, "GetVersion", {second.value}).value.int32, 7);

  // A mistake changes nothing.
  EXPECT_EQ(configure("key; fault 5 send-fails"), -1);
  EXPECT_EQ(configure("gadget"), -1);
  EXPECT_EQ(configure(nullptr), -1);
  EXPECT_TRUE(browser.Call(key, "FindPort", {N(1)}).value.is_string());

  key = ScriptValue::Void();
  EXPECT_EQ(browser.DestroyInstance(instance), NPERR_NO_ERROR);
  browser.UnloadPage();
  EXPECT_THAT(browser.Problems(), ::testing::IsEmpty());
  EXPECT_EQ(browser.Shutdown(*library), NPERR_NO_ERROR);
  ASSERT_EQ(configure("key"), 0);
}

}  // namespace
}  // namespace nptarvik6::testing
