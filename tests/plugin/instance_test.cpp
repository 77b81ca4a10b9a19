// Entry points, instance hooks and what constructing an instance does to the
// page.
#include <cstring>

#include "plugin/browser_services.h"
#include "plugin/plugin_hooks.h"
#include "plugin_fixture.h"

namespace nptarvik6::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The HTML the page's result element must hold once the script the plug-in evaluates has run with
// the document as `this`.
constexpr const char* kEvaluateLine =
    "<p>NPN_Evaluate() test, document = [object HTMLDocument]</p>";

// NP_Initialize in this OS's form. On Windows the browser takes the plug-in
// table from NP_GetEntryPoints; elsewhere NP_Initialize fills it.
NPError InitializeWith(NPNetscapeFuncs* table, NPPluginFuncs& plugin_funcs) {
#if defined(_WIN32)
  // The plug-in table is asked for only when initialization succeeded, so in a failing case newp
  // stays null.
  const NPError error = NP_Initialize(table);
  if (error == NPERR_NO_ERROR) NP_GetEntryPoints(&plugin_funcs);
  return error;
#else
  // Elsewhere one call checks the browser table and also fills the plug-in table.
  return NP_Initialize(table, &plugin_funcs);
#endif
}

TEST(EntryPoints, InitializeChecksTheBrowserTable) {
  struct Case {
    uint16_t size;
    uint16_t version;
    NPError expected;
  };
  // The smallest accepted table size reaches through the URL-redirect-response entry.
  const uint16_t minimum = NPNetscapeFuncsSizeThrough(kNPNEntryUrlRedirectResponse);
  // Each case pairs a declared table size and version with the expected result. In the first case
  // both version and size are bad, and the version error wins. The 224-byte table passes only
  // where entries are four-byte pointers, since the size holds half as many eight-byte entries.
  const std::vector<Case> cases = {
      {10, 0x0100, NPERR_INCOMPATIBLE_VERSION_ERROR},  // the version is checked first
      {static_cast<uint16_t>(minimum - 1), 0x001B, NPERR_INVALID_FUNCTABLE_ERROR},
      {minimum, 0x001A, NPERR_NO_ERROR},                         // Chromium and QtWebKit
      {NPNetscapeFuncsSizeThrough(58), 0x001D, NPERR_NO_ERROR},  // Gecko
      {NPNetscapeFuncsSizeThrough(52), 0x0013, NPERR_INVALID_FUNCTABLE_ERROR},  // old WebKit
      {224, 0x001A, sizeof(void*) == 4 ? NPERR_NO_ERROR : NPERR_INVALID_FUNCTABLE_ERROR},
  };
  for (const Case& c : cases) {
    HostOptions options;
    options.table_size = c.size;
    options.table_version = c.version;
    Browser browser(options);
    NPPluginFuncs plugin_funcs{};
    EXPECT_EQ(InitializeWith(&browser.table(), plugin_funcs), c.expected) << c.size;
    // newp is set exactly when initialization succeeds, so no plug-in table is handed out after a
    // refusal.
    EXPECT_EQ(plugin_funcs.newp != nullptr, c.expected == NPERR_NO_ERROR) << c.size;
  }
  NPPluginFuncs plugin_funcs{};
  // A null browser table is refused.
  EXPECT_EQ(InitializeWith(nullptr, plugin_funcs), NPERR_INVALID_FUNCTABLE_ERROR);
  EXPECT_EQ(NP_Shutdown(), NPERR_NO_ERROR);
}

TEST(EntryPoints, TheCopyKeepsTheServicesAndDropsJava) {
  Browser browser;
  // A non-null Java entry in the browser's table lets the test see that the plug-in's copy drops
  // it.
  browser.table().getJavaEnv = reinterpret_cast<NPN_GenericProcPtr>(&NP_Shutdown);
  NPPluginFuncs plugin_funcs{};
  // Size, version and Java class in the plug-in table belong to the browser and must survive
  // initialization.
  plugin_funcs.size = 1234;
  plugin_funcs.version = 27;
  plugin_funcs.javaClass = &plugin_funcs;
  ASSERT_EQ(InitializeWith(&browser.table(), plugin_funcs), NPERR_NO_ERROR);
  // BrowserFuncs exposes the plug-in's stored copy of the browser table. Kept entries must point
  // at the browser's own functions.
  const NPNetscapeFuncs& copy = plugin::BrowserFuncs();
  EXPECT_EQ(copy.getJavaEnv, nullptr);
  EXPECT_EQ(copy.getJavaPeer, nullptr);
  EXPECT_EQ(copy.memalloc, browser.table().memalloc);
  EXPECT_EQ(copy.setexception, browser.table().setexception);
  EXPECT_EQ(copy.pushpopupsenabledstate, nullptr);  // entries after setexception are not kept
  EXPECT_EQ(copy.size, browser.table().size);
  // The browser's own fields of the plug-in table stay as they were.
  EXPECT_EQ(plugin_funcs.size, 1234);
  EXPECT_EQ(plugin_funcs.version, 27);
  EXPECT_EQ(plugin_funcs.javaClass, &plugin_funcs);
}

#if defined(_WIN32)

TEST(EntryPoints, GetEntryPointsFillsTheHooksOnly) {
  NPPluginFuncs plugin_funcs{};
  plugin_funcs.size = 1234;
  plugin_funcs.version = 27;
  plugin_funcs.javaClass = &plugin_funcs;
  ASSERT_EQ(NP_GetEntryPoints(&plugin_funcs), NPERR_NO_ERROR);
  EXPECT_NE(plugin_funcs.newp, nullptr);
  EXPECT_NE(plugin_funcs.destroy, nullptr);
  EXPECT_NE(plugin_funcs.getvalue, nullptr);
  // The browser's own fields of the plug-in table stay as they were.
  EXPECT_EQ(plugin_funcs.size, 1234);
  EXPECT_EQ(plugin_funcs.version, 27);
  EXPECT_EQ(plugin_funcs.javaClass, &plugin_funcs);
  // A null plug-in table is refused.
  EXPECT_EQ(NP_GetEntryPoints(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
}

#else

TEST(EntryPoints, UnixInitializeNeedsThePluginTable) {
  Browser browser;
  // NP_Initialize fills the plug-in table here, so a null one is refused.
  EXPECT_EQ(NP_Initialize(&browser.table(), nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
  EXPECT_EQ(NP_Shutdown(), NPERR_NO_ERROR);
}

TEST(EntryPoints, NameTypeAndDescription) {
  EXPECT_STREQ(NP_GetMIMEDescription(), "application/nptarvik6-plugin:bic:nptarvik6");
  const char* text = nullptr;
  EXPECT_EQ(NP_GetValue(nullptr, NPPVpluginNameString, &text), NPERR_NO_ERROR);
  EXPECT_STREQ(text, "nptarvik6");
  EXPECT_EQ(NP_GetValue(nullptr, NPPVpluginDescriptionString, &text), NPERR_NO_ERROR);
  EXPECT_STREQ(text, "nptarvik6 plugin");
  // A variable other than name or description is refused, even without an instance.
  EXPECT_NE(NP_GetValue(nullptr, NPPVpluginWindowBool, &text), NPERR_NO_ERROR);
}

#endif

TEST(Hooks, NullInstancesAndMissingInstanceData) {
  PluginPage page;
  NPPluginFuncs& hooks = page.browser.plugin_funcs();
  // Every hook that returns an NPError refuses a null instance, and event returns 0. The void
  // hooks only have to return without crashing.
  EXPECT_EQ(hooks.newp(nullptr, nullptr, NP_EMBED, 0, nullptr, nullptr, nullptr),
            NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(hooks.destroy(nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(hooks.setwindow(nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(hooks.getvalue(nullptr, NPPVpluginNameString, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(hooks.newstream(nullptr, nullptr, nullptr, 0, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(hooks.destroystream(nullptr, nullptr, 0), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(hooks.setvalue(nullptr, NPNVWindowNPObject, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(hooks.writeready(nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(hooks.write(nullptr, nullptr, 0, 1000, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(hooks.event(nullptr, nullptr), 0);
  hooks.asfile(nullptr, nullptr, nullptr);
  hooks.print(nullptr, nullptr);
  hooks.urlnotify(nullptr, nullptr, 0, nullptr);

  // An instance whose plug-in data is null. setwindow and getvalue fail, while destroy and
  // newstream succeed. writeready offers 0x0FFFFFFF, and write reports all 1000 bytes as taken.
  NPP_t bare{nullptr, nullptr};
  NPWindow window{};
  const char* name = nullptr;
  EXPECT_EQ(hooks.setwindow(&bare, &window), NPERR_GENERIC_ERROR);
  EXPECT_EQ(hooks.getvalue(&bare, NPPVpluginNameString, &name), NPERR_GENERIC_ERROR);
  EXPECT_EQ(hooks.destroy(&bare, nullptr), NPERR_NO_ERROR);
  EXPECT_EQ(hooks.writeready(&bare, nullptr), 0x0FFFFFFF);
  EXPECT_EQ(hooks.write(&bare, nullptr, 0, 1000, nullptr), 1000);
  EXPECT_EQ(hooks.newstream(&bare, nullptr, nullptr, 0, nullptr), NPERR_NO_ERROR);
  page.Close();
}

TEST(Hooks, GetValueAndWindows) {
  PluginPage page;
  page.Open();
  NPPluginFuncs& hooks = page.browser.plugin_funcs();
  const char* text = nullptr;
  EXPECT_EQ(hooks.getvalue(page.instance, NPPVpluginNameString, &text), NPERR_NO_ERROR);
  EXPECT_STREQ(text, "nptarvik6");
  EXPECT_EQ(hooks.getvalue(page.instance, NPPVpluginDescriptionString, &text), NPERR_NO_ERROR);
  EXPECT_STREQ(text, "nptarvik6 plugin");
  text = "untouched";
  // An unsupported variable fails and leaves the caller's output pointer as it was.
  EXPECT_EQ(hooks.getvalue(page.instance, NPPVpluginNeedsXEmbed, &text), NPERR_GENERIC_ERROR);
  EXPECT_STREQ(text, "untouched");

  // The same object on every request, one more reference each time.
  const uint32_t count = *page.browser.ReferenceCount(page.key.object);
  {
    const ScriptValue again = page.browser.ScriptableObject(page.instance);
    EXPECT_EQ(again.object, page.key.object);
    EXPECT_EQ(*page.browser.ReferenceCount(page.key.object), count + 1);
  }

  int native = 0;
  // Through the browser, a null native window, a real one and null again are all accepted. A
  // direct setwindow with no NPWindow at all fails.
  EXPECT_EQ(page.browser.SetWindow(page.instance, nullptr), NPERR_NO_ERROR);
  EXPECT_EQ(page.browser.SetWindow(page.instance, &native), NPERR_NO_ERROR);
  EXPECT_EQ(page.browser.SetWindow(page.instance, nullptr), NPERR_NO_ERROR);
  EXPECT_EQ(hooks.setwindow(page.instance, nullptr), NPERR_GENERIC_ERROR);
  page.Close();
}

// Runs construction once with numbers passed as Gecko passes them and once as WebKit does.
class Construction : public ::testing::TestWithParam<NumberMode> {};

INSTANTIATE_TEST_SUITE_P(NumberModes, Construction,
                         ::testing::Values(NumberMode::kGecko, NumberMode::kWebKit),
                         [](const auto& info) {
                           // Names the two instantiations Gecko and WebKit in test output.
                           return info.param == NumberMode::kGecko ? "Gecko" : "WebKit";
                         });

TEST_P(Construction, ExercisesTheWindowInOrder) {
  HostOptions options;
  options.numbers = GetParam();
  PluginPage page(options);
  ::testing::internal::CaptureStdout();
  // Only what construction prints goes into the captured output.
  page.Open();
  const std::string output = ::testing::internal::GetCapturedStdout();
  // The value read back is reported only when it comes as an integer, which
  // WebKit never does.
  EXPECT_EQ(output, std::string(GetParam() == NumberMode::kGecko ? "rval = 46\n" : "") +
                        "title = nptarvik6 test page\n"
                        "Object set/get test succeeded!\n");

  // Construction leaves foof at 46, plugindoc as the document and pluginobj as a separate object.
  // It evaluates exactly one script, which appends kEvaluateLine to the result element, and raises
  // no alert.
  const ScriptValue foof = page.browser.WindowProperty("foof");
  EXPECT_TRUE(foof.is_number());
  EXPECT_EQ(foof.as_number(), 46);
  EXPECT_TRUE(page.browser.WindowProperty("plugindoc").is_object());
  EXPECT_EQ(page.browser.WindowProperty("plugindoc"), page.browser.Document());
  ScriptValue published = page.browser.WindowProperty("pluginobj");
  ASSERT_TRUE(published.is_object());
  EXPECT_NE(published.object, page.key.object);  // its own object with its own status
  EXPECT_THAT(page.browser.evaluated_scripts(),
              ElementsAre("document.getElementById('result').insertAdjacentHTML('beforeend', "
                          "'<p>' + 'NPN_Evaluate() test, document = ' + this + '</p>');"));
  EXPECT_EQ(page.browser.result_element_html(), kEvaluateLine);
  EXPECT_THAT(page.browser.alerts(), IsEmpty());

  // The published object scripts like the other one, with separate state.
  EXPECT_TRUE(page.browser.Call(published, "GetVersion", {S("nowhere")}).ok);
  EXPECT_EQ(page.browser.Get(published, "LastError").value.int32, kStatusNoKey);
  EXPECT_EQ(page.LastError(), 0);
  // Drops this test's hold on the published object before the page closes.
  published = ScriptValue::Void();
  page.Close();
}

TEST(ConstructionWithout, AWindowOrDocument) {
  struct Case {
    const char* name;
    HostOptions options;
    std::string output;
    bool plugindoc;
    bool pluginobj;
  };
  // Each option set takes away one thing construction uses: the window object, a document that is
  // an object, or the result element.
  HostOptions no_window;
  no_window.window_object = false;
  HostOptions no_document;
  no_document.numbers = NumberMode::kGecko;
  no_document.document = HostOptions::Document::kNotAnObject;
  HostOptions no_result;
  no_result.numbers = NumberMode::kGecko;
  no_result.result_element = false;
  // Without a window, nothing is printed or published. Without a document object, the title line
  // is missing and plugindoc is not set. Without a result element, the output is complete but no
  // HTML is appended.
  const std::vector<Case> cases = {
      {"no window object", no_window, "", false, false},
      {"document not an object", no_document, "rval = 46\nObject set/get test succeeded!\n", false,
       true},
      {"no result element", no_result,
       "rval = 46\ntitle = nptarvik6 test page\nObject set/get test succeeded!\n", true, true},
  };
  for (const Case& c : cases) {
    PluginPage page(c.options);
    ::testing::internal::CaptureStdout();
    page.Open();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.output) << c.name;
    EXPECT_EQ(page.browser.WindowProperty("plugindoc").is_object(), c.plugindoc) << c.name;
    EXPECT_EQ(page.browser.WindowProperty("pluginobj").is_object(), c.pluginobj) << c.name;
    EXPECT_EQ(page.browser.result_element_html(), "") << c.name;
    // The object still works.
    EXPECT_EQ(page.Call("GetVersion", {S("vhid:0")}).value.int32, 1) << c.name;
    page.Close();
  }
}

TEST(ConstructionWithout, CreatedObjects) {
  PluginPage page;
  page.browser.FailCreateObjectAt(1);  // the object to publish
  page.Open();
  EXPECT_TRUE(page.browser.WindowProperty("pluginobj").is_void());
  // Failing the next object creation makes reading PluginType fail, since getting that property
  // creates an object.
  page.browser.FailCreateObjectAt(1);
  EXPECT_FALSE(page.browser.Get(page.key, "PluginType").ok);
  page.Close();
}

TEST(TwoInstances, OnOnePage) {
  PluginPage page;
  page.Open();
  const NPP first = page.instance;
  ScriptValue first_key = page.key;
  ScriptValue first_published = page.browser.WindowProperty("pluginobj");
  // A second Open creates another instance on the same page and replaces page.instance and
  // page.key.
  page.Open();
  EXPECT_NE(page.instance, first);
  EXPECT_NE(page.key.object, first_key.object);
  // The second instance published its own object in place of the first one's.
  EXPECT_NE(page.browser.WindowProperty("pluginobj"), first_published);

  // Separate state: a failure on one leaves the other alone.
  page.browser.Call(first_key, "GetVersion", {S("nowhere")});
  // Sets data byte 0 to 9 on the first object only; the second object's byte 0 must still read 0.
  page.browser.Call(first_key, "SetBuf", {N(9), N(0)});
  EXPECT_EQ(page.browser.Get(first_key, "LastError").value.int32, kStatusNoKey);
  EXPECT_EQ(page.LastError(), 0);
  EXPECT_EQ(page.Call("GetBuf", {N(0)}).value.int32, 0);

  // The first instance goes; its object stays usable for the script that holds it.
  EXPECT_EQ(page.browser.DestroyInstance(first), NPERR_NO_ERROR);
  // Once its instance is destroyed, the first object keeps its buffer and still reaches keys.
  EXPECT_EQ(page.browser.Call(first_key, "GetBuf", {N(0)}).value.int32, 9);
  EXPECT_EQ(page.browser.Call(first_key, "GetVersion", {S("vhid:0")}).value.int32, 1);
  // It makes no objects for an instance that is gone.
  EXPECT_FALSE(page.browser.Get(first_key, "PluginType").ok);
  // The test drops its references to the first instance's objects before the page closes.
  first_key = ScriptValue::Void();
  first_published = ScriptValue::Void();
  page.Close();
}

}  // namespace
}  // namespace nptarvik6::testing
