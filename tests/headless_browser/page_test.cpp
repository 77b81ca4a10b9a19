// The page model: the window and document objects, NPN_GetValue and
// NPN_Evaluate.
#include <cstring>

#include "browser_fixture.h"

namespace nptarvik6::headless {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// GetWindow returns a reference that each test drops with releaseobject before Finish, whose
// report is expected to be empty.
class PageTest : public BrowserTest {
 protected:
  NPObject* GetWindow() {
    NPObject* window = nullptr;
    EXPECT_EQ(npn().getvalue(npp_, NPNVWindowNPObject, &window), NPERR_NO_ERROR);
    return window;
  }
};

// Each pass starts a fresh page, first with a window object and then without. The output starts at
// a local stranger object rather than null, so a call that leaves the output alone can be told
// apart from one that writes null.
TEST_F(PageTest, GetValueHandsOutTheWindowOnlyWhenThePageHasOne) {
  for (bool window_object : {true, false}) {
    SCOPED_TRACE(window_object);
    HostOptions options;
    options.window_object = window_object;
    Start(options);
    ScriptValue page_window = browser_->Window();
    // Read while page_window holds the window, so the check below sees only the reference that
    // getvalue added.
    const uint32_t before = *browser_->ReferenceCount(page_window.object);
    NPObject stranger{};
    NPObject* const bogus = &stranger;
    NPObject* window = bogus;
    const NPError status = npn().getvalue(npp_, NPNVWindowNPObject, &window);
    if (window_object) {
      EXPECT_EQ(status, NPERR_NO_ERROR);
      EXPECT_EQ(window, page_window.object);
      EXPECT_EQ(browser_->ReferenceCount(window), before + 1);
      npn().releaseobject(window);
    } else {
      EXPECT_EQ(status, NPERR_GENERIC_ERROR);
      EXPECT_EQ(window, nullptr);
    }
    // Variables the host does not answer leave the output alone.
    NPObject* untouched = bogus;
    EXPECT_EQ(npn().getvalue(npp_, NPNVPluginElementNPObject, &untouched), NPERR_GENERIC_ERROR);
    EXPECT_EQ(untouched, bogus);
    // Returns the test's own reference so that Finish finds nothing outstanding.
    page_window = {};
    EXPECT_THAT(Finish(), IsEmpty());
  }
}

// The numbers follow each engine's rule. In WebKit mode, Int32 7 comes back as Double 7. In Gecko
// mode, Double 7 comes back as Int32 7, while 7.5 stays a double.
TEST_F(PageTest, WindowPropertiesRoundTripWithBalancedBooks) {
  struct Case {
    NumberMode mode;
    ScriptValue stored;
    ScriptValue read_back;  // per the engine's number rule
  };
  const Case cases[] = {
      {NumberMode::kWebKit, ScriptValue::String("bar"), ScriptValue::String("bar")},
      {NumberMode::kWebKit, ScriptValue::String(""), ScriptValue::String("")},
      {NumberMode::kWebKit, ScriptValue::Int(7), ScriptValue::Number(7)},
      {NumberMode::kGecko, ScriptValue::Number(7), ScriptValue::Int(7)},
      {NumberMode::kGecko, ScriptValue::Number(7.5), ScriptValue::Number(7.5)},
      {NumberMode::kWebKit, ScriptValue::Bool(true), ScriptValue::Bool(true)},
      {NumberMode::kWebKit, ScriptValue::Null(), ScriptValue::Null()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.Describe());
    HostOptions options;
    options.numbers = c.mode;
    Start(options);
    NPObject* window = GetWindow();
    // boolValue is written for every case and then overwritten by the member the type uses; for
    // Null it is the only member set.
    NPVariant value{};
    value.type = c.stored.type;
    value.value.boolValue = c.stored.boolean;
    if (c.stored.is_int32()) value.value.intValue = c.stored.int32;
    if (c.stored.is_double()) value.value.doubleValue = c.stored.number;
    if (c.stored.is_string()) {
      // This points into the case's own text. The pointer check below shows that the value read
      // back is a separate copy.
      value.value.stringValue =
          NPString{c.stored.text.data(), static_cast<uint32_t>(c.stored.text.size())};
    }
    ASSERT_TRUE(npn().setproperty(npp_, window, Id("foof"), &value));
    EXPECT_EQ(browser_->WindowProperty("foof"), c.stored);

    NPVariant read;
    ASSERT_TRUE(npn().getproperty(npp_, window, Id("foof"), &read));
    ASSERT_EQ(read.type, c.read_back.type);
    if (c.read_back.is_string()) {
      // A copy in a block of its own, which the plug-in must release.
      EXPECT_NE(read.value.stringValue.UTF8Characters, c.stored.text.data());
      EXPECT_EQ(
          std::string(read.value.stringValue.UTF8Characters, read.value.stringValue.UTF8Length),
          c.read_back.text);
      // That copy is the host's only live block; releasevariantvalue frees it and resets the
      // variant to Void.
      EXPECT_EQ(browser_->live_blocks(), 1u);
    }
    if (c.read_back.is_int32()) {
      EXPECT_EQ(read.value.intValue, c.read_back.int32);
    }
    if (c.read_back.is_double()) {
      EXPECT_EQ(read.value.doubleValue, c.read_back.number);
    }
    npn().releasevariantvalue(&read);
    EXPECT_EQ(read.type, NPVariantType_Void);
    npn().releaseobject(window);
    EXPECT_THAT(Finish(), IsEmpty());
  }
}

TEST_F(PageTest, AnObjectStoredOnWindowLivesUntilThePageIsLeft) {
  Start();
  NPObject* window = GetWindow();
  NPObject* mine = npn().createobject(npp_, &tiny::probe_class);
  NPVariant value;
  value.type = NPVariantType_Object;
  value.value.objectValue = mine;
  ASSERT_TRUE(npn().setproperty(npp_, window, Id("pluginobj"), &value));
  // The window property holds its own reference. After both of the plug-in's references are
  // released the probe survives, with zero deallocations, until UnloadPage clears the page's
  // properties.
  npn().releaseobject(mine);
  npn().releaseobject(window);
  EXPECT_EQ(browser_->WindowProperty("pluginobj").object, mine);
  EXPECT_EQ(tiny::record.deallocations, 0);
  browser_->UnloadPage();
  EXPECT_EQ(tiny::record.deallocations, 1);
  EXPECT_TRUE(browser_->WindowProperty("pluginobj").is_void());
  EXPECT_THAT(Finish(), IsEmpty());
}

// With kNotAnObject, document reads as a Double. With kMissing, hasproperty is false, yet
// getproperty still succeeds and gives Void.
TEST_F(PageTest, DocumentFollowsTheOptions) {
  using Document = HostOptions::Document;
  struct Case {
    Document document;
    NPVariantType type;
  };
  const Case cases[] = {{Document::kObject, NPVariantType_Object},
                        {Document::kNotAnObject, NPVariantType_Double},
                        {Document::kMissing, NPVariantType_Void}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.document));
    HostOptions options;
    options.document = c.document;
    options.title = "A page";
    Start(options);
    NPObject* window = GetWindow();
    EXPECT_EQ(npn().hasproperty(npp_, window, Id("document")), c.type != NPVariantType_Void);
    NPVariant document;
    ASSERT_TRUE(npn().getproperty(npp_, window, Id("document"), &document));
    EXPECT_EQ(document.type, c.type);
    if (document.type == NPVariantType_Object) {
      EXPECT_EQ(document.value.objectValue, browser_->Document().object);
      EXPECT_EQ(browser_->ToText(browser_->Document()), "[object HTMLDocument]");
      NPVariant title;
      ASSERT_TRUE(npn().getproperty(npp_, document.value.objectValue, Id("title"), &title));
      ASSERT_EQ(title.type, NPVariantType_String);
      EXPECT_EQ(
          std::string(title.value.stringValue.UTF8Characters, title.value.stringValue.UTF8Length),
          "A page");
      npn().releasevariantvalue(&title);
    }
    npn().releasevariantvalue(&document);
    npn().releaseobject(window);
    EXPECT_THAT(Finish(), IsEmpty());
  }
}

// One Int32 property plus the built-in document gives two names. The names array is never freed
// here, so Finish reports it as the single outstanding block.
TEST_F(PageTest, EnumeratedNamesAreABlockThePluginFrees) {
  Start();
  NPObject* window = GetWindow();
  NPVariant one{};
  one.type = NPVariantType_Int32;
  ASSERT_TRUE(npn().setproperty(npp_, window, Id("foof"), &one));
  NPIdentifier* names = nullptr;
  uint32_t count = 0;
  ASSERT_TRUE(npn().enumerate(npp_, window, &names, &count));
  ASSERT_EQ(count, 2u);
  EXPECT_THAT((std::vector<NPIdentifier>(names, names + count)),
              UnorderedElementsAre(Id("document"), Id("foof")));
  EXPECT_THAT(browser_->Enumerate(browser_->Window()).names,
              UnorderedElementsAre("document", "foof"));
  npn().releaseobject(window);
  EXPECT_THAT(Finish(), ElementsAre(HasSubstr("identifier array from window.enumerate")));
}

TEST_F(PageTest, EvaluateRecordsTheScriptAndAlwaysWritesTheResult) {
  struct Case {
    std::string script;
    bool result_element;
    std::string html;
    size_t alerts;
  };
  const std::string kAppend =
      "document.getElementById('result').innerHTML += '<p>NPN_Evaluate() test, document = ' + "
      "document + '</p>';";
  const std::string kInsert =
      "document.getElementById('result').insertAdjacentHTML('beforeend', '<p>' + "
      "'NPN_Evaluate() test, document = ' + this + '</p>');";
  const std::string kParagraph = "<p>NPN_Evaluate() test, document = [object HTMLDocument]</p>";
  const Case cases[] = {
      {kAppend, true, kParagraph, 0}, {kInsert, true, kParagraph, 0},   {kInsert, false, "", 0},
      {kAppend, false, "", 0},        {"alert('hello');", true, "", 1}, {"var x = 1;", true, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    HostOptions options;
    options.result_element = c.result_element;
    Start(options);
    NPObject* window = GetWindow();
    // Bytes after the length belong to something else and must not be read.
    const std::string buffer = c.script + "XYZ";
    NPString script = {buffer.data(), static_cast<uint32_t>(c.script.size())};
    NPVariant result;
    result.type = NPVariantType_Int32;
    result.value.intValue = 99;
    EXPECT_TRUE(npn().evaluate(npp_, window, &script, &result));
    EXPECT_EQ(result.type, NPVariantType_Void);
    EXPECT_THAT(browser_->evaluated_scripts(), ElementsAre(c.script));
    EXPECT_EQ(browser_->result_element_html(), c.html);
    EXPECT_EQ(browser_->alerts().size(), c.alerts);
    npn().releaseobject(window);
    EXPECT_THAT(Finish(), IsEmpty());
  }
}

TEST_F(PageTest, ExceptionsAndStatusesAreRecorded) {
  Start();
  ScriptValue probe = browser_->ScriptableObject(npp_);
  npn().setexception(probe.object, "bad argument");
  npn().status(npp_, "working");
  EXPECT_STREQ(npn().uagent(npp_), Browser::kUserAgent);
  EXPECT_THAT(browser_->exceptions(), ElementsAre("bad argument"));
  EXPECT_THAT(browser_->statuses(), ElementsAre("working"));
  probe = {};
  EXPECT_THAT(Finish(), IsEmpty());
}

// Follows script conversion: integral doubles drop their fraction, negative zero prints as 0, Void
// prints as undefined, and the window prints as [object Window].
TEST(PageTextTest, PrintsValuesAsScriptDoes) {
  Browser browser;
  struct Case {
    ScriptValue value;
    const char* text;
  };
  const Case cases[] = {
      {ScriptValue::Number(7), "7"},         {ScriptValue::Number(7.5), "7.5"},
      {ScriptValue::Number(-0.0), "0"},      {ScriptValue::Int(-3), "-3"},
      {ScriptValue::Void(), "undefined"},    {ScriptValue::Null(), "null"},
      {ScriptValue::Bool(true), "true"},     {ScriptValue::String("s"), "s"},
      {browser.Window(), "[object Window]"},
  };
  for (const Case& c : cases) EXPECT_EQ(browser.ToText(c.value), c.text) << c.value.Describe();
}

}  // namespace
}  // namespace nptarvik6::headless
