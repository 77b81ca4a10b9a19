// Bad arguments from a page: too few, empty or non-string texts. Each gets its
// status, an undefined result and no key traffic.
#include <optional>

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
      // Empty up to its first zero character: never the first key's path or
      // a password of zeros.
      {S(std::string("\0vhid:0", 7)), "a text that begins with U+0000"},
      {S(std::string(1, '\0')), "a lone U+0000"},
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

// Only what can matter of a text is converted, and what is converted gives
// the same result as the whole text would.
TEST_F(Arguments, HugeTextsGiveTheResultOfTheWholeText) {
  const std::string junk(100000, 'z');
  std::string e_acute_2031, e_acute_2032;
  for (int i = 0; i < 2031; ++i) e_acute_2031 += "\xC3\xA9";  // one byte each in cp1252
  e_acute_2032 = e_acute_2031 + "\xC3\xA9";
  std::string e_acute_tail = kPw;
  for (int i = 0; i < 1000; ++i) e_acute_tail += "\xC3\xA9";
  const std::string key32 = "0123456789ABCDEF0123456789ABCDEF";
  struct Case {
    const char* name;
    std::string method;
    std::vector<ScriptValue> args;
    int32_t status;
    std::optional<int32_t> result;
  };
  const std::vector<Case> cases = {
      {"only the last eight digits of a password count",
       "YRead",
       {N(0), N(8), S(junk + kPw), S(kPw), S(kPath)},
       kStatusOk,
       0},
      {"a password ending in eight non-digits is 00000000",
       "YRead",
       {N(0), N(8), S(e_acute_tail), S(kPw), S(kPath)},
       kStatusReadRefused,
       kStatusReadRefused},
      {"2031 characters of two UTF-8 bytes fit the string area",
       "YWriteString",
       {S(e_acute_2031), N(0), S(kPw), S(kPw), S(kPath)},
       kStatusOk,
       2031},
      {"2032 such characters do not",
       "YWriteString",
       {S(e_acute_2032), N(0), S(kPw), S(kPw), S(kPath)},
       kStatusTextTooLong,
       std::nullopt},
      {"a bad address wins over a huge text",
       "YWriteString",
       {S(junk), N(-1), S(kPw), S(kPw), S(kPath)},
       kStatusAddressOutOfRange,
       std::nullopt},
      {"a path of 300 characters names no key",
       "GetVersion",
       {S(e_acute_2031.substr(0, 600))},
       kStatusNoKey,
       0},
      {"only the first 32 digits of a calculation key count",
       "SetCal_2",
       {S(key32 + junk), S(kPath)},
       kStatusOk,
       0},
  };
  for (const Case& c : cases) {
    const CallResult call = page.Call(c.method, c.args);
    EXPECT_TRUE(call.ok) << c.name;
    EXPECT_EQ(page.LastError(), c.status) << c.name;
    if (c.result) {
      EXPECT_EQ(call.value.int32, *c.result) << c.name;
    } else {
      EXPECT_TRUE(call.value.is_void()) << c.name;
    }
  }
  const auto stored = TestBus().WithKey(0, [](auto& key) {
    const auto half = key.calculation_key(0);
    return std::vector<uint8_t>(half.begin(), half.end());
  });
  EXPECT_EQ(stored, (std::vector<uint8_t>{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01,
                                          0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}));
  // DecString's key: digits after the 32nd change nothing.
  const std::string cipher = "0011223344556677";
  const CallResult plain = page.Call("DecString", {S(cipher), S(key32)});
  const CallResult with_junk = page.Call("DecString", {S(cipher), S(key32 + junk)});
  EXPECT_EQ(with_junk.value.Describe(), plain.value.Describe());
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
