// Bad arguments from a page: too few, empty or non-string texts. Each gets its
// status, an undefined result and no key traffic.
#include "plugin_fixture.h"

namespace nptarvik6::testing {
namespace {

constexpr const char* kPath = "vhid:0";
constexpr const char* kPw = "FFFFFFFF";

// A valid call of every method; its length is the method's argument count.
struct MethodCall {
  const char* name;
  std::vector<ScriptValue> args;
};

// The answer the test bus's first key gives, as a page would pass it.
ScriptValue AnswerOf(uint8_t command, uint32_t value) {
  return N(static_cast<int32_t>(
      TestBus().WithKey(0, [&](auto& key) { return key.ValueAnswer(command, value); })));
}

std::vector<MethodCall> AllMethods() {
  return {
      {"sWrite", {N(1), S(kPath)}},
      {"sRead", {S(kPath)}},
      {"FindPort", {N(0)}},
      {"FindPort_2", {N(0), N(1), AnswerOf(0x03, 1)}},
      {"YWrite", {N(0), N(1), S(kPw), S(kPw), S(kPath)}},
      {"YRead", {N(0), N(1), S(kPw), S(kPw), S(kPath)}},
      {"GetID_1", {S(kPath)}},
      {"GetID_2", {S(kPath)}},
      {"GetVersion", {S(kPath)}},
      {"sWrite_2", {N(1), S(kPath)}},
      {"SetReadPassword", {S(kPw), S(kPw), S(kPw), S(kPw), S(kPath)}},
      {"SetWritePassword", {S(kPw), S(kPw), S(kPw), S(kPw), S(kPath)}},
      {"YWriteString", {S("text"), N(0), S(kPw), S(kPw), S(kPath)}},
      {"YReadString", {N(0), N(4), S(kPw), S(kPw), S(kPath)}},
      {"GetBuf", {N(0)}},
      {"SetBuf", {N(1), N(0)}},
      {"SetCal_2", {S("00"), S(kPath)}},
      {"Cal", {S(kPath)}},
      {"EncString", {S("text"), S(kPath)}},
      {"DecString", {S("00"), S("00")}},
      {"sWriteEx", {N(1), S(kPath)}},
      {"sWrite_2Ex", {N(1), S(kPath)}},
      {"GetEncBuf", {N(0)}},
      {"SetEncBuf", {N(1), N(0)}},
      {"FindPort_3", {N(0), N(1), AnswerOf(0x0A, 1)}},
      {"sWriteEx_New", {N(1), S(kPath)}},
      {"sWrite_2Ex_New", {N(1), S(kPath)}},
      {"SetCal_New", {S("00"), S(kPath)}},
      {"Cal_New", {S(kPath)}},
      {"EncString_New", {S("text"), S(kPath)}},
      {"GetVersionEx", {S(kPath)}},
      {"ReSet", {S(kPath)}},
  };
}

class Arguments : public ::testing::Test {
 protected:
  Arguments() { page.Open(); }
  ~Arguments() override { page.Close(); }

  // Calls and checks the result is undefined, the status as expected and the
  // key untouched.
  void ExpectRefused(const std::string& method, std::vector<ScriptValue> args, int32_t status,
                     const std::string& why) {
    TestBus().ClearLog();
    const CallResult call = page.Call(method, std::move(args));
    EXPECT_TRUE(call.ok) << method << " " << why;
    EXPECT_TRUE(call.value.is_void()) << method << " " << why << ": " << call.value.Describe();
    EXPECT_EQ(page.LastError(), status) << method << " " << why;
    EXPECT_TRUE(TestBus().Log().empty()) << method << " " << why;
  }

  PluginPage page;
};

TEST_F(Arguments, AllMethodsAreDispatchedAndAcceptTheirArguments) {
  const auto methods = AllMethods();
  ASSERT_EQ(methods.size(), 32u);
  for (const MethodCall& method : methods) {
    const CallResult call = page.Call(method.name, method.args);
    EXPECT_TRUE(call.ok) << method.name;
    EXPECT_EQ(page.LastError(), 0) << method.name;
    // Extra arguments are ignored.
    std::vector<ScriptValue> more = method.args;
    more.push_back(S("extra"));
    more.push_back(N(99));
    EXPECT_TRUE(page.Call(method.name, more).ok) << method.name;
    EXPECT_EQ(page.LastError(), 0) << method.name;
  }
}

TEST_F(Arguments, TooFewArguments) {
  for (const MethodCall& method : AllMethods()) {
    std::vector<ScriptValue> fewer(method.args.begin(), method.args.end() - 1);
    ExpectRefused(method.name, fewer, kStatusTooFewArguments, "with one argument less");
    ExpectRefused(method.name, {}, kStatusTooFewArguments, "with no argument");
  }
}

TEST_F(Arguments, EmptyAndNonStringTexts) {
  const std::vector<std::pair<ScriptValue, std::string>> bad_texts = {
      {S(""), "empty"},
      {N(5), "a number"},
      {ScriptValue::Null(), "null"},
      {ScriptValue::Bool(true), "a boolean"},
      {ScriptValue::Void(), "undefined"},
      {page.key, "an object"},
  };
  for (const MethodCall& method : AllMethods()) {
    for (size_t position = 0; position < method.args.size(); ++position) {
      if (!method.args[position].is_string()) continue;
      for (const auto& [bad, what] : bad_texts) {
        std::vector<ScriptValue> args = method.args;
        args[position] = bad;
        ExpectRefused(method.name, args, kStatusEmptyText,
                      "with " + what + " at " + std::to_string(position));
      }
    }
  }
}

TEST_F(Arguments, TextsEndAtTheirFirstZeroCharacter) {
  // "vhid:0" followed by a U+0000 and more: the path ends before the zero.
  const CallResult version = page.Call("GetVersion", {S(std::string("vhid:0\0junk", 11))});
  EXPECT_EQ(version.value.int32, 1);
  EXPECT_EQ(page.LastError(), 0);
  const CallResult length =
      page.Call("YWriteString", {S(std::string("ab\0cd", 5)), N(0), S(kPw), S(kPw), S(kPath)});
  EXPECT_EQ(length.value.int32, 2);
}

TEST_F(Arguments, HugeAndStrangeTexts) {
  // A long text is refused by the range check, not by a crash or an overrun.
  const std::string huge(1 << 20, 'x');
  ExpectRefused("YWriteString", {S(huge), N(0), S(kPw), S(kPw), S(kPath)}, kStatusTextTooLong,
                "of a megabyte");
  // Paths that are no key never reach a device.
  for (const std::string path :
       {"/dev/null", "/etc/passwd", "../../x", huge.c_str(), "\xFF\xFE", "vhid:0 "}) {
    TestBus().ClearLog();
    const CallResult call = page.Call("GetVersion", {S(path)});
    EXPECT_EQ(call.value.int32, 0);
    EXPECT_EQ(page.LastError(), kStatusNoKey) << path.substr(0, 20);
    EXPECT_TRUE(TestBus().Reports().empty());
  }
  // Malformed hex counts as zero digits.
  const CallResult decrypted = page.Call("DecString", {S("\xF0\x9F\x98\x80zz"), S("--")});
  EXPECT_TRUE(decrypted.ok);
  EXPECT_EQ(page.LastError(), 0);
}

TEST_F(Arguments, BrowserOutOfMemoryForTextResults) {
  const std::vector<MethodCall> text_methods = {
      {"FindPort", {N(0)}},
      {"FindPort_2", {N(0), N(1), AnswerOf(0x03, 1)}},
      {"YReadString", {N(0), N(4), S(kPw), S(kPw), S(kPath)}},
      {"EncString", {S("text"), S(kPath)}},
      {"DecString", {S("00"), S("00")}},
  };
  for (const MethodCall& method : text_methods) {
    page.browser.FailMemAllocAt(1);
    const CallResult call = page.Call(method.name, method.args);
    EXPECT_TRUE(call.ok) << method.name;
    EXPECT_TRUE(call.value.is_void()) << method.name;
    EXPECT_EQ(page.LastError(), kStatusOutOfMemory) << method.name;
  }
  // Calling the object as a function needs a text too; without it the call fails.
  page.browser.FailMemAllocAt(1);
  EXPECT_FALSE(page.browser.CallDefault(page.key).ok);
}

}  // namespace
}  // namespace nptarvik6::testing
