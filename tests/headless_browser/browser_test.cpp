// The browser table, plug-in loading, identifiers, and how the engine hands
// values to the plug-in and drives its hooks.
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

#include "browser_fixture.h"

namespace nptarvik6::headless {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A missing file fails with an error naming it. A library that loads but lacks NP_Initialize is
// refused by the name of that export. Either way Load returns null.
TEST(LibraryTest, RefusesWhatIsNoPlugin) {
  struct Case {
    const char* path;
    const char* expected_error;
  };
#if defined(_WIN32)
  const Case cases[] = {
      {"C:\\nonexistent\\npnothing.dll", "npnothing.dll"},
      {"kernel32.dll", "does not export NP_Initialize"},  // loads, but is no plug-in
  };
#else
  const Case cases[] = {
      {"/nonexistent/libnpnothing.so", "libnpnothing.so"},
      {"libm.so.6", "does not export NP_Initialize"},  // loads, but is no plug-in
  };
#endif
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(PluginLibrary::Load(c.path, error), nullptr) << c.path;
    EXPECT_THAT(error, HasSubstr(c.expected_error));
  }
}

// The Windows form of the entry points, with the tiny plug-in's hooks.
std::vector<std::string> windows_form_calls;
// Lets a test make WindowsFormGetEntryPoints refuse, to check that loading then stops.
NPError windows_form_entry_points_result = NPERR_NO_ERROR;

// Records the call and, unless a refusal is set, fills the hooks through tiny::Initialize with a
// null browser table; in this form the table arrives separately, through NP_Initialize.
NPError NPTARVIK6_ENTRY_CALL WindowsFormGetEntryPoints(NPPluginFuncs* plugin) {
  windows_form_calls.push_back("NP_GetEntryPoints");
  if (windows_form_entry_points_result != NPERR_NO_ERROR) return windows_form_entry_points_result;
  return tiny::Initialize(nullptr, plugin);
}

// Stores the host's table in tiny::npn, which the test compares with browser.table() and expects
// tiny::Shutdown to clear.
NPError NPTARVIK6_ENTRY_CALL WindowsFormInitialize(NPNetscapeFuncs* browser) {
  windows_form_calls.push_back("NP_Initialize");
  tiny::npn = browser;
  return NPERR_NO_ERROR;
}

TEST(LibraryTest, InitializesAWindowsFormPluginAsWindowsBrowsersDo) {
  tiny::Reset();
  windows_form_calls.clear();
  windows_form_entry_points_result = NPERR_NO_ERROR;
  PluginLibrary library;
  library.get_entry_points = WindowsFormGetEntryPoints;
  library.initialize_browser_table = WindowsFormInitialize;
  library.shutdown = tiny::Shutdown;
  {
    Browser browser;
    ASSERT_EQ(browser.Initialize(library), NPERR_NO_ERROR);
    EXPECT_THAT(windows_form_calls, ElementsAre("NP_GetEntryPoints", "NP_Initialize"));
    EXPECT_EQ(tiny::npn, &browser.table());
    // The hooks came from NP_GetEntryPoints.
    const NPP npp = browser.NewInstance();
    ASSERT_NE(npp, nullptr);
    EXPECT_EQ(browser.DestroyInstance(npp), NPERR_NO_ERROR);
    EXPECT_EQ(browser.Shutdown(library), NPERR_NO_ERROR);
    EXPECT_EQ(tiny::npn, nullptr);
    EXPECT_THAT(browser.Problems(), IsEmpty());
  }

  // A refused NP_GetEntryPoints ends the loading: NP_Initialize is not called.
  windows_form_calls.clear();
  windows_form_entry_points_result = NPERR_INVALID_FUNCTABLE_ERROR;
  Browser browser;
  EXPECT_EQ(browser.Initialize(library), NPERR_INVALID_FUNCTABLE_ERROR);
  EXPECT_THAT(windows_form_calls, ElementsAre("NP_GetEntryPoints"));

  // Half of the Windows form is no plug-in.
  windows_form_calls.clear();
  library.get_entry_points = nullptr;
  // Missing either entry point fails as NPERR_INVALID_PLUGIN_ERROR before anything is called, as
  // the empty call list shows.
  EXPECT_EQ(browser.Initialize(library), NPERR_INVALID_PLUGIN_ERROR);
  library.get_entry_points = WindowsFormGetEntryPoints;
  library.initialize_browser_table = nullptr;
  EXPECT_EQ(browser.Initialize(library), NPERR_INVALID_PLUGIN_ERROR);
  EXPECT_THAT(windows_form_calls, IsEmpty());
}

TEST(TableTest, TakesSizeAndVersionFromTheOptionsAndFillsEveryEntry) {
  HostOptions options;
  // The size field is taken from the options as given, here the size through entry 58.
  options.table_size = NPNetscapeFuncsSizeThrough(58);
  options.table_version = 0x001B;
  Browser browser(options);
  EXPECT_EQ(browser.table().size, NPNetscapeFuncsSizeThrough(58));
  EXPECT_EQ(browser.table().version, 0x001B);
  // A default Browser declares 448 bytes on 64-bit builds and 224 on 32-bit ones.
  EXPECT_EQ(Browser().table().size, sizeof(void*) == 8 ? 448 : 224);
  EXPECT_EQ(browser.plugin_funcs().size, sizeof(NPPluginFuncs));

  std::array<NPN_GenericProcPtr, 58> entries;
  // The static_assert proves that the size and version fields together take one pointer width, so
  // the 58 slots start right after them.
  static_assert(sizeof entries == sizeof(NPNetscapeFuncs) - sizeof(void*));
  std::memcpy(entries.data(), reinterpret_cast<const char*>(&browser.table()) + sizeof(void*),
              sizeof entries);
  // Every slot is filled, whatever size the table declares.
  for (size_t i = 0; i < entries.size(); ++i) EXPECT_NE(entries[i], nullptr) << "entry " << i + 1;
}

TEST(TableTest, ReportsServicesItDoesNotOfferAndEntriesBeyondTheSize) {
  HostOptions options;
  options.table_size = NPNetscapeFuncsSizeThrough(42);  // an old table: no enumerate
  Browser browser(options);
  NPNetscapeFuncs& npn = browser.table();

  using GetUrl = NPError (*)(NPP, const char*, const char*);
  // NPN_GetURL answers NPERR_NO_ERROR, but it is logged as an unexpected call.
  EXPECT_EQ(reinterpret_cast<GetUrl>(npn.geturl)(nullptr, "http://example.org/", nullptr),
            NPERR_NO_ERROR);
  // NPN_SetValue fails with NPERR_GENERIC_ERROR and is logged.
  EXPECT_EQ(npn.setvalue(nullptr, NPPVpluginWindowBool, nullptr), NPERR_GENERIC_ERROR);
  NPIdentifier* ids = nullptr;
  uint32_t count = 0;
  // Enumerate lies past the declared size, so the host returns false and logs it.
  EXPECT_FALSE(npn.enumerate(nullptr, browser.Window().object, &ids, &count));

  const std::vector<std::string> violations = browser.Violations();
  EXPECT_THAT(violations, HasMessage("unexpected call to NPN_GetURL"));
  EXPECT_THAT(violations, HasMessage("unexpected call to NPN_SetValue"));
  EXPECT_THAT(violations, HasMessage("NPN_Enumerate: beyond the size of the table"));
  // An unexpected call is still counted for its service.
  EXPECT_EQ(browser.service_calls("NPN_GetURL"), 1);
}

TEST(IdentifierTest, InternsNamesAndNumbersForTheProcess) {
  Browser browser;
  NPNetscapeFuncs& npn = browser.table();
  NPIdentifier foo = npn.getstringidentifier("foo");
  NPIdentifier five = npn.getintidentifier(5);
  EXPECT_EQ(npn.getstringidentifier("foo"), foo);
  EXPECT_NE(npn.getstringidentifier("bar"), foo);
  EXPECT_EQ(npn.getintidentifier(5), five);
  // Names and numbers live in separate spaces: the string "5" is not the integer 5.
  EXPECT_NE(npn.getstringidentifier("5"), five);
  EXPECT_TRUE(npn.identifierisstring(foo));
  EXPECT_FALSE(npn.identifierisstring(five));
  EXPECT_EQ(npn.intfromidentifier(five), 5);
  // An integer identifier has no name text, so null comes back.
  EXPECT_EQ(npn.utf8fromidentifier(five), nullptr);

  const NPUTF8* names[] = {"bar", "foo"};
  NPIdentifier ids[2] = {};
  // The bulk form fills ids in the order of names.
  npn.getstringidentifiers(names, 2, ids);
  EXPECT_EQ(ids[0], npn.getstringidentifier("bar"));
  EXPECT_EQ(ids[1], foo);

  // The name comes back as a block the plug-in must free.
  NPUTF8* name = npn.utf8fromidentifier(foo);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "foo");
  // The name block counts as live until memfree returns it.
  EXPECT_EQ(browser.live_blocks(), 1u);
  npn.memfree(name);
  EXPECT_EQ(browser.live_blocks(), 0u);

  int not_an_identifier = 0;
  // A pointer the host never handed out is rejected with false and logged as one violation.
  EXPECT_FALSE(npn.identifierisstring(&not_an_identifier));
  EXPECT_THAT(browser.Violations(), ElementsAre(HasSubstr("not an NPIdentifier")));

  // A plug-in may keep identifiers across sessions, as browsers keep them.
  Browser later;
  // A second Browser returns the same identifier for the same name.
  EXPECT_EQ(later.table().getstringidentifier("foo"), foo);
}

class ArgumentTest : public BrowserTest {};

TEST_F(ArgumentTest, NumbersFollowTheEngineMode) {
  constexpr double kTwoTo31 = 2147483648.0;
  struct Case {
    NumberMode mode;
    ScriptValue value;
    NPVariantType type;
    double expected;
  };
  // Gecko mode passes whole numbers that fit int32 as Int32, and everything else, including 2^31
  // and -0.0, as Double; -2^31 still fits. WebKit mode passes every number as Double, whether it
  // came from Int or Number.
  const Case cases[] = {
      {NumberMode::kGecko, ScriptValue::Number(7), NPVariantType_Int32, 7},
      {NumberMode::kWebKit, ScriptValue::Number(7), NPVariantType_Double, 7},
      {NumberMode::kGecko, ScriptValue::Int(7), NPVariantType_Int32, 7},
      {NumberMode::kWebKit, ScriptValue::Int(7), NPVariantType_Double, 7},
      {NumberMode::kGecko, ScriptValue::Number(7.5), NPVariantType_Double, 7.5},
      {NumberMode::kWebKit, ScriptValue::Number(7.5), NPVariantType_Double, 7.5},
      {NumberMode::kGecko, ScriptValue::Number(kTwoTo31), NPVariantType_Double, kTwoTo31},
      {NumberMode::kWebKit, ScriptValue::Number(kTwoTo31), NPVariantType_Double, kTwoTo31},
      {NumberMode::kGecko, ScriptValue::Number(-kTwoTo31), NPVariantType_Int32, -kTwoTo31},
      {NumberMode::kGecko, ScriptValue::Number(-0.0), NPVariantType_Double, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.Describe() + (c.mode == NumberMode::kGecko ? " Gecko" : " WebKit"));
    HostOptions options;
    options.numbers = c.mode;
    Start(options);
    ScriptValue probe = browser_->ScriptableObject(npp_);
    ASSERT_TRUE(browser_->Call(probe, "record", {c.value}).ok);
    ASSERT_EQ(tiny::record.arguments.size(), 1u);
    const tiny::SeenArgument& seen = tiny::record.arguments[0];
    EXPECT_EQ(seen.type, c.type);
    // An Int32 argument is compared through its int32 field, any other through its double.
    EXPECT_EQ(seen.type == NPVariantType_Int32 ? seen.int32 : seen.number, c.expected);
    probe = {};
    EXPECT_THAT(Finish(), IsEmpty());
  }
}

TEST_F(ArgumentTest, StringsArriveWithTheirExactLengthAndNoTerminator) {
  Start();
  // Covers an empty string, an embedded NUL, multibyte UTF-8 and a long text; each recorded length
  // must equal the byte count, not a strlen of the text.
  const std::string texts[] = {"abc", "", std::string("a\0b", 3), "\xC3\xA9t\xC3\xA9",
                               std::string(1000, 'x')};
  ScriptValue probe = browser_->ScriptableObject(npp_);
  for (const std::string& text : texts) {
    tiny::record.arguments.clear();
    ASSERT_TRUE(browser_->Call(probe, "record", {ScriptValue::String(text)}).ok);
    ASSERT_EQ(tiny::record.arguments.size(), 1u);
    EXPECT_EQ(tiny::record.arguments[0].type, NPVariantType_String);
    EXPECT_EQ(tiny::record.arguments[0].length, text.size());
    EXPECT_EQ(tiny::record.arguments[0].text, text);
  }
  probe = {};
  EXPECT_THAT(Finish(), IsEmpty());
}

#if defined(__SANITIZE_ADDRESS__)
// The buffers are sized exactly so that a plug-in relying on a terminator is
// caught, not lucky.
TEST_F(ArgumentTest, ReadingPastAStringIsCaught) {
  // The threadsafe death-test style re-executes the test binary for the child that is expected to
  // die.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Start();
  ScriptValue probe = browser_->ScriptableObject(npp_);
  // overread reads past the three bytes of "abc"; under AddressSanitizer that read must abort with
  // a heap-buffer-overflow report.
  EXPECT_DEATH(browser_->Call(probe, "overread", {ScriptValue::String("abc")}),
               "heap-buffer-overflow");
  probe = {};
  EXPECT_THAT(Finish(), IsEmpty());
}
#endif

TEST_F(ArgumentTest, OtherKindsPassUnchanged) {
  Start();
  ScriptValue probe = browser_->ScriptableObject(npp_);
  ScriptValue window = browser_->Window();
  ASSERT_TRUE(
      browser_
          ->Call(probe, "record",
                 {ScriptValue::Bool(true), ScriptValue::Null(), ScriptValue::Void(), window})
          .ok);
  ASSERT_EQ(tiny::record.arguments.size(), 4u);
  EXPECT_EQ(tiny::record.arguments[0].type, NPVariantType_Bool);
  EXPECT_EQ(tiny::record.arguments[1].type, NPVariantType_Null);
  EXPECT_EQ(tiny::record.arguments[2].type, NPVariantType_Void);
  EXPECT_EQ(tiny::record.arguments[3].type, NPVariantType_Object);
  // The object argument is the very pointer the page holds, not a wrapper around it.
  EXPECT_EQ(tiny::record.arguments[3].object, window.object);
  probe = window = {};
  EXPECT_THAT(Finish(), IsEmpty());
}

class HookOrderTest : public BrowserTest {};

TEST_F(HookOrderTest, FollowsTheEngine) {
  using Action = std::function<void(Browser&, const ScriptValue&)>;
  struct Case {
    const char* name;
    NumberMode mode;
    NPClass* klass;
    Action action;
    std::vector<std::string> hooks;
  };
  // A method call asks hasProperty, then hasMethod twice, before invoke; a missing method stops
  // after the first hasMethod. Gecko's get adds a hasMethod check that WebKit skips. A missing
  // property reads as void after hasProperty alone. A set is attempted even when hasProperty said
  // no. Gecko refuses construct on an old class without calling any hook.
  const Case cases[] = {
      {"call",
       NumberMode::kWebKit,
       &tiny::probe_class,
       [](Browser& b, const ScriptValue& o) { EXPECT_FALSE(b.Call(o, "fail", {}).ok); },
       {"hasProperty(fail)", "hasMethod(fail)", "hasMethod(fail)", "invoke(fail)"}},
      {"call of no method",
       NumberMode::kWebKit,
       &tiny::probe_class,
       [](Browser& b, const ScriptValue& o) { EXPECT_FALSE(b.Call(o, "nothing", {}).ok); },
       {"hasProperty(nothing)", "hasMethod(nothing)"}},
      {"WebKit get",
       NumberMode::kWebKit,
       &tiny::probe_class,
       [](Browser& b, const ScriptValue& o) { EXPECT_TRUE(b.Get(o, "value").ok); },
       {"hasProperty(value)", "getProperty(value)"}},
      {"Gecko get",
       NumberMode::kGecko,
       &tiny::probe_class,
       [](Browser& b, const ScriptValue& o) { EXPECT_TRUE(b.Get(o, "value").ok); },
       {"hasProperty(value)", "hasMethod(value)", "getProperty(value)"}},
      {"get of no property",
       NumberMode::kWebKit,
       &tiny::probe_class,
       [](Browser& b, const ScriptValue& o) {
         CallResult r = b.Get(o, "nothing");
         EXPECT_TRUE(r.ok);
         EXPECT_TRUE(r.value.is_void());
       },
       {"hasProperty(nothing)"}},
      {"set of no property",
       NumberMode::kWebKit,
       &tiny::probe_class,
       [](Browser& b, const ScriptValue& o) {
         EXPECT_FALSE(b.Set(o, "nothing", ScriptValue::Number(1)));
       },
       {"hasProperty(nothing)", "setProperty(nothing)"}},
      {"call the object",
       NumberMode::kWebKit,
       &tiny::probe_class,
       [](Browser& b, const ScriptValue& o) { EXPECT_TRUE(b.CallDefault(o).ok); },
       {"invokeDefault"}},
      {"WebKit new, old class",
       NumberMode::kWebKit,
       &tiny::old_probe_class,
       [](Browser& b, const ScriptValue& o) { EXPECT_TRUE(b.Construct(o).ok); },
       {"construct"}},
      {"Gecko new, old class",
       NumberMode::kGecko,
       &tiny::old_probe_class,
       [](Browser& b, const ScriptValue& o) { EXPECT_FALSE(b.Construct(o).ok); },
       {}},
      {"Gecko new",
       NumberMode::kGecko,
       &tiny::probe_class,
       [](Browser& b, const ScriptValue& o) { EXPECT_TRUE(b.Construct(o).ok); },
       {"construct"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostOptions options;
    options.numbers = c.mode;
    Start(options);
    // AdoptObject takes over the reference createobject returned, so clearing object releases it
    // and Finish finds nothing left.
    ScriptValue object = ScriptValue::AdoptObject(npn().createobject(npp_, c.klass));
    // Drops the hooks recorded while the object was being created, so only the action's hooks are
    // compared.
    tiny::record.hooks.clear();
    c.action(*browser_, object);
    EXPECT_THAT(tiny::record.hooks, ElementsAreArray(c.hooks));
    object = {};
    EXPECT_THAT(Finish(), IsEmpty());
  }
}

class ResultTest : public BrowserTest {};

TEST_F(ResultTest, AreTakenAndReleasedTheEngineWay) {
  struct Case {
    const char* method;
    std::vector<ScriptValue> args;
    bool ok;
    ScriptValue value;
    const char* violation;  // nullptr: none
  };
  // staticString returns a String result whose text was not allocated with NPN_MemAlloc. The call
  // still succeeds and the value still arrives, but Finish reports the result.
  const Case cases[] = {
      {"echo", {ScriptValue::String("text")}, true, ScriptValue::String("text"), nullptr},
      {"echo", {ScriptValue::String("")}, true, ScriptValue::String(""), nullptr},
      {"echo", {ScriptValue::Number(7.5)}, true, ScriptValue::Number(7.5), nullptr},
      {"echo", {ScriptValue::Bool(false)}, true, ScriptValue::Bool(false), nullptr},
      {"fail", {}, false, ScriptValue(), nullptr},
      {"staticString",
       {},
       true,
       ScriptValue::String("static"),
       "String result not allocated with NPN_MemAlloc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + (c.args.empty() ? "" : " " + c.args[0].Describe()));
    Start();
    ScriptValue probe = browser_->ScriptableObject(npp_);
    CallResult result = browser_->Call(probe, c.method, c.args);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.value, c.value);
    EXPECT_EQ(browser_->live_blocks(), 0u);  // a string result's block is freed by the host
    probe = {};
    const std::vector<std::string> problems = Finish();
    if (c.violation == nullptr) {
      EXPECT_THAT(problems, IsEmpty());
    } else {
      EXPECT_THAT(problems, ElementsAre(HasSubstr(c.violation)));
    }
  }
}

TEST_F(ResultTest, ObjectResultsCarryTheCallersReference) {
  Start();
  ScriptValue probe = browser_->ScriptableObject(npp_);
  ScriptValue window = browser_->Window();
  // window holds a reference, so the count is present here.
  const uint32_t before = *browser_->ReferenceCount(window.object);
  CallResult echoed = browser_->Call(probe, "echo", {window});
  ASSERT_TRUE(echoed.ok);
  EXPECT_EQ(echoed.value.object, window.object);
  EXPECT_EQ(browser_->ReferenceCount(window.object), before + 1);  // held by `echoed`
  echoed = {};
  // Clearing the result drops exactly the reference the call added.
  EXPECT_EQ(browser_->ReferenceCount(window.object), before);
  EXPECT_THAT(browser_->Violations(), IsEmpty());

  probe = window = {};
  EXPECT_THAT(Finish(), IsEmpty());
}

TEST_F(ResultTest, AnObjectReturnedWithoutAReferenceIsReportedAndKeptAlive) {
  Start();
  // Only the page holds this object, so returning it unretained leaves the
  // caller's reference uncounted.
  ScriptValue object = ScriptValue::AdoptObject(npn().createobject(npp_, &tiny::probe_class));
  // noReference returns the object without retaining it. The host reports this, yet the result
  // still keeps the object alive: it survives object = {} and dies only when unretained is
  // cleared.
  CallResult unretained = browser_->Call(object, "noReference");
  EXPECT_EQ(unretained.value.object, object.object);
  EXPECT_THAT(browser_->Violations(), ElementsAre(HasSubstr("without a reference")));
  object = {};
  EXPECT_EQ(tiny::record.deallocations, 0);
  unretained = {};
  EXPECT_EQ(tiny::record.deallocations, 1);
  // The violation found during the call also appears in Finish's problem list.
  EXPECT_THAT(Finish(), ElementsAre(HasSubstr("without a reference")));
}

TEST_F(BrowserTest, ServicesRefuseOtherThreads) {
  Start();
  // block starts non-null, so a null after the join can only come from the refused call.
  void* block = &block;
  std::thread([&] { block = npn().memalloc(4); }).join();
  EXPECT_EQ(block, nullptr);
  // A refused off-thread call is not counted as a MemAlloc call.
  EXPECT_EQ(browser_->mem_alloc_calls(), 0);
  EXPECT_THAT(Finish(), ElementsAre("NPN_MemAlloc: called off the browser's thread"));
}

}  // namespace
}  // namespace nptarvik6::headless
