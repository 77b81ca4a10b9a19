// The plug-in's object, driven by script through the headless host, and one
// port of the native messaging bridge, driven by JSON, run the same sequence
// of calls on keys set up alike: every result and every LastError must match.
#include <nlohmann/json.hpp>

#include "bridge/native_host/key_port.h"
#include "platform/linux/iconv_code_page.h"
#include "plugin_fixture.h"

namespace nptarvik6::testing {
namespace {

using Json = nlohmann::json;

// One call of the shared sequence: the method name and the script arguments given to the plug-in
// directly and to the bridge through ToJson.
struct Step {
  std::string method;
  std::vector<ScriptValue> args;
};

// A script value as the page library sends it.
Json ToJson(const ScriptValue& value) {
  // Undefined, non-finite numbers and negative zero have no plain JSON form, so each becomes a
  // tagged object. For example, -0.0 gives {"number": "-0"}, while 7.9 goes as a plain number.
  if (value.is_void()) return Json{{"undefined", true}};
  if (value.is_null()) return nullptr;
  if (value.is_bool()) return value.boolean;
  if (value.is_int32()) return value.int32;
  if (value.is_double()) {
    if (std::isnan(value.number)) return Json{{"number", "NaN"}};
    if (std::isinf(value.number))
      return Json{{"number", value.number > 0 ? "Infinity" : "-Infinity"}};
    if (value.number == 0 && std::signbit(value.number)) return Json{{"number", "-0"}};
    return value.number;
  }
  if (value.is_string()) return value.text;
  // Any remaining value is an object; only a marker is sent for it, not its contents.
  return Json{{"object", true}};
}

// What a call gave, in the form both sides can be compared in.
Json Outcome(const CallResult& call, int32_t last_error) {
  // A void result is left out, so a call that returns undefined matches a bridge answer with no
  // "result" field.
  Json outcome{{"LastError", last_error}};
  if (!call.value.is_void()) outcome["result"] = ToJson(call.value);
  return outcome;
}

TEST(BridgeParity, SameCallsSameResultsThroughPlugInAndBridge) {
  // The same setup text configures the page's bus and this test's own bus, so both sides start
  // with keys set up alike.
  const std::string setup = "key id=11223344:55667788; key version=3 extended=9";
  PluginPage page({}, setup);
  page.Open();

  virtualkey::VirtualBus bus;
  std::string error;
  ASSERT_TRUE(virtualkey::ApplySetup(setup, bus, error)) << error;
  // CountingLock tallies acquisitions and releases, and the last check needs the two counts equal.
  CountingLock lock;
  // The bridge port works on this test's bus and lock and converts texts through its own 1252
  // converter.
  platform::IconvCodePage code_page(1252);
  bridge::KeyPort port({bus, lock}, code_page);

  const ScriptValue p0 = S("vhid:0"), p1 = S("vhid:1"), pw = S("FFFFFFFF");
  // Besides plain successes, the steps cover out-of-range and fractional numbers (-1, 4294967295,
  // 7.9, NaN), missing and wrong-typed arguments, non-ASCII texts and offsets at the buffer edge
  // (2020, 2030, 2032), so both sides must agree on refusals and coercions too.
  const std::vector<Step> steps = {
      {"FindPort", {N(0)}},
      {"FindPort", {N(1)}},
      {"FindPort", {N(2)}},
      {"GetVersion", {p1}},
      {"GetVersionEx", {p1}},
      {"GetID_1", {p0}},
      {"GetID_2", {p0}},
      {"GetVersion", {S("/dev/null")}},
      {"sWriteEx", {N(12345), p0}},
      {"sWrite_2Ex", {N(-1), p1}},
      {"sWriteEx_New", {N(4294967295.0), p0}},
      {"sWrite_2Ex_New", {N(7.9), p0}},
      {"sWrite", {N(99), p0}},
      {"sRead", {p0}},
      {"FindPort_2", {N(0), N(12345), N(0)}},
      {"FindPort_3", {N(1), N(5), N(6)}},
      {"SetBuf", {N(300), N(0)}},
      {"SetBuf", {N(65), N(1)}},
      {"GetBuf", {N(0)}},
      {"GetBuf", {N(2032)}},
      {"SetBuf", {N(1), ScriptValue::Number(std::nan(""))}},
      {"SetEncBuf", {N(3), N(7)}},
      {"GetEncBuf", {N(7)}},
      {"GetEncBuf", {ScriptValue::Void()}},
      {"YWrite", {N(0), N(16), pw, pw, p0}},
      {"YRead", {N(8), N(16), pw, pw, p0}},
      {"GetBuf", {N(1)}},
      {"YRead", {N(2020), N(16), pw, pw, p0}},
      {"YWriteString", {S("Grüße"), N(100), pw, pw, p0}},
      {"YReadString", {N(100), N(5), pw, pw, p0}},
      // What a browser hands for a lone surrogate, which the bridge takes alike.
      {"YWriteString", {S("a\uFFFDb"), N(100), pw, pw, p0}},
      {"YReadString", {N(100), N(3), pw, pw, p0}},
      {"YReadString", {N(100), N(-3), pw, pw, p0}},
      {"YWriteString", {S("xy"), N(2030), pw, pw, p0}},
      {"SetWritePassword", {pw, pw, S("12345678"), S("9ABCDEF0"), p1}},
      {"YWrite", {N(0), N(1), pw, pw, p1}},
      {"SetReadPassword", {S("12345678"), S("9ABCDEF0"), S("1"), S("2"), p1}},
      {"YRead", {N(0), N(1), pw, pw, p1}},
      {"SetCal_2", {S("000102030405060708090A0B0C0D0E0F"), p0}},
      {"Cal", {p0}},
      {"GetEncBuf", {N(0)}},
      {"SetCal_New", {S("FEDCBA98765432100123456789ABCDEF"), p0}},
      {"Cal_New", {p0}},
      {"EncString", {S("hello, world"), p0}},
      {"EncString_New", {S("Grüße!"), p0}},
      {"DecString", {S("414"), S("0")}},
      {"DecString", {S("00112233445566778899"), S("000102030405060708090A0B0C0D0E0F")}},
      {"ReSet", {p0}},
      {"GetVersion", {}},
      {"YWrite", {N(0), N(1), pw, pw}},
      {"GetVersion", {S("")}},
      {"GetVersion", {N(5)}},
      {"GetVersion", {ScriptValue::Null()}},
      {"EncString", {S(""), p0}},
      {"SetBuf", {ScriptValue::Bool(true), N(2)}},
      {"GetBuf", {N(2)}},
  };
  // The page library's copy of the bridge's buffers, kept from the bytes each
  // answer says its call changed: it must hold what the plug-in's object holds.
  std::vector<int> data(2048), block(8);
  // Takes a buffer change out of the answer and applies it to the local copy. The change is
  // [offset, values]; for example, [8, [1, 2]] sets buffer[8] and buffer[9], and at() throws on an
  // index past the buffer. Returns whether the answer had that field.
  const auto follow = [](Json& answer, const char* name, std::vector<int>& buffer) {
    if (!answer.contains(name)) return false;
    const Json change = answer[name];
    answer.erase(name);
    const auto at = change[0].get<size_t>();
    for (size_t i = 0; i < change[1].size(); ++i) buffer.at(at + i) = change[1][i].get<int>();
    return true;
  };
  // Reads every data byte 0 to 2031 and block byte 0 to 7 through the plug-in and compares each
  // with the copy built from the bridge's answers, naming the first byte that differs.
  const auto same_buffers = [&] {
    for (int i = 0; i <= 2031; ++i) {
      const CallResult byte = page.Call("GetBuf", {N(i)});
      if (!byte.value.is_int32() || byte.value.int32 != data[i])
        return ::testing::AssertionFailure() << "data byte " << i;
    }
    for (int i = 0; i < 8; ++i) {
      const CallResult byte = page.Call("GetEncBuf", {N(i)});
      if (!byte.value.is_int32() || byte.value.int32 != block[i])
        return ::testing::AssertionFailure() << "block byte " << i;
    }
    return ::testing::AssertionSuccess();
  };
  int id = 0;
  for (const Step& step : steps) {
    Json args = Json::array();
    for (const ScriptValue& arg : step.args) args.push_back(ToJson(arg));
    SCOPED_TRACE(step.method + args.dump());
    // The plug-in runs the step first, and its LastError is taken right after, before any buffer
    // read-back call.
    const CallResult plugin = page.Call(step.method, step.args);
    ASSERT_TRUE(plugin.ok);
    const Json expected = Outcome(plugin, page.LastError());

    // Each request gets the next id, and the bridge must echo it before the id is dropped from the
    // comparison.
    std::string body = Json{{"id", ++id}, {"call", step.method}, {"args", args}}.dump();
    Json bridged = Json::parse(port.Answer(body));
    ASSERT_EQ(bridged["id"], id);
    bridged.erase("id");
    // Buffer changes are removed before comparing, since the plug-in's outcome carries no such
    // fields; they are checked through the buffers instead.
    const bool data_changed = follow(bridged, "data", data);
    const bool block_changed = follow(bridged, "block", block);
    EXPECT_EQ(bridged, expected);
    // Reading the buffers back leaves the plug-in's LastError as it was.
    if (data_changed || block_changed) {
      EXPECT_TRUE(same_buffers());
    }
  }
  // A last full comparison also covers steps whose answers changed no buffer.
  EXPECT_TRUE(same_buffers());
  page.Close();
  // Once the page is closed, the bridge's bus must have no handles left open, and every lock the
  // bridge took must have been released.
  EXPECT_EQ(bus.OpenHandles(), 0u);
  EXPECT_EQ(lock.acquired, lock.released);
}

}  // namespace
}  // namespace nptarvik6::testing
