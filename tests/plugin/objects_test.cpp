// The scripted objects as a page sees them: properties, calling the object,
// constructing, and names outside the method table.
#include "plugin_fixture.h"

namespace nptarvik6::testing {
namespace {

using ::testing::IsEmpty;

class Objects : public ::testing::Test {
 protected:
  Objects() { page.Open(); }
  ~Objects() override { page.Close(); }
  PluginPage page;
};

TEST_F(Objects, LastErrorIsReadOnlyInEffect) {
  page.Call("GetVersion", {S("nowhere")});
  EXPECT_TRUE(page.browser.Set(page.key, "LastError", N(5)));
  EXPECT_EQ(page.LastError(), kStatusNoKey);
  EXPECT_FALSE(page.browser.Set(page.key, "PluginType", N(5)));
  EXPECT_FALSE(page.browser.Set(page.key, "anything", S("x")));
  // A fresh object starts with status 0 and zeroed buffers.
  ScriptValue other = page.browser.WindowProperty("pluginobj");
  EXPECT_EQ(page.browser.Get(other, "LastError").value.int32, 0);
  EXPECT_EQ(page.browser.Call(other, "GetBuf", {N(2031)}).value.int32, 0);
  EXPECT_EQ(page.browser.Call(other, "GetEncBuf", {N(7)}).value.int32, 0);
}

TEST_F(Objects, PropertiesAndMethodsAsTheBrowserAsks) {
  EXPECT_TRUE(page.browser.HasProperty(page.key, "LastError"));
  EXPECT_TRUE(page.browser.HasProperty(page.key, "PluginType"));
  EXPECT_FALSE(page.browser.HasProperty(page.key, "GetVersion"));
  EXPECT_FALSE(page.browser.HasProperty(page.key, "title"));
  // Our names only: every other name, construction's own included, stays the
  // embed element's (id, style, parentNode, getAttribute, ...).
  for (const char* name :
       {"GetVersion", "DecString", "FindPort", "LastError", "PluginType", "foo"}) {
    EXPECT_TRUE(page.browser.HasMethod(page.key, name)) << name;
  }
  for (const char* name : {"NoSuchMethod", "getversion", "id", "style", "getAttribute",
                           "appendChild", "document", "createElement", "toString", ""}) {
    EXPECT_FALSE(page.browser.HasMethod(page.key, name)) << name;
  }
  // A name outside the table, LastError called as a method, a registered
  // but never dispatched name: the call fails (the engine throws).
  for (const char* name : {"NoSuchMethod", "LastError", "PluginType", "foo", "getversion"}) {
    EXPECT_FALSE(page.Call(name, {N(1)}).ok) << name;
  }
  // Reading another property succeeds with undefined.
  const CallResult other = page.browser.Get(page.key, "title");
  EXPECT_TRUE(other.ok);
  EXPECT_TRUE(other.value.is_void());
  EXPECT_FALSE(page.browser.RemoveProperty(page.key, "LastError"));
  const auto enumerated = page.browser.Enumerate(page.key);
  EXPECT_FALSE(enumerated.ok);
  EXPECT_THAT(enumerated.names, IsEmpty());
}

TEST_F(Objects, CallingTheObjectAsAFunction) {
  ::testing::internal::CaptureStdout();
  const CallResult call = page.browser.CallDefault(page.key, {N(1), S("ignored")});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "ScriptablePluginObject default method called!\n");
  ASSERT_TRUE(call.ok);
  EXPECT_EQ(call.value.text, "default method return val");
  EXPECT_FALSE(page.browser.Construct(page.key).ok);
}

TEST_F(Objects, PluginTypeConstructs) {
  const CallResult first = page.browser.Get(page.key, "PluginType");
  const CallResult second = page.browser.Get(page.key, "PluginType");
  ASSERT_TRUE(first.ok && first.value.is_object());
  ASSERT_TRUE(second.ok && second.value.is_object());
  EXPECT_NE(first.value.object, second.value.object);
  const CallResult third = page.browser.Construct(first.value, {N(1)});
  ASSERT_TRUE(third.ok && third.value.is_object());
  EXPECT_NE(third.value.object, first.value.object);

  // It has no methods or properties, is no function, and only takes an
  // assignment to LastError, which it ignores.
  const ScriptValue& type = first.value;
  EXPECT_FALSE(page.browser.HasMethod(type, "GetVersion"));
  EXPECT_FALSE(page.browser.Call(type, "GetVersion", {S("vhid:0")}).ok);
  EXPECT_FALSE(page.browser.HasProperty(type, "LastError"));
  EXPECT_FALSE(page.browser.CallDefault(type).ok);
  EXPECT_TRUE(page.browser.Set(type, "LastError", N(1)));
  EXPECT_FALSE(page.browser.Set(type, "x", N(1)));
  EXPECT_FALSE(page.browser.Enumerate(type).ok);
}

}  // namespace
}  // namespace nptarvik6::testing
