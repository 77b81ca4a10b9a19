// The native messaging host on its own: the framing of a port's byte stream,
// the messages a port cannot take, and the key object behind one port.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridge/native_host/key_port.h"
#include "bridge/native_host/message_framing.h"
#include "bridge/native_host/serve.h"
#include "codec/hex.h"
#include "codec/tea.h"
#include "device/key_fixture.h"
#if defined(_WIN32)
#include "platform/win32/win32_code_page.h"
#else
#include "platform/linux/iconv_code_page.h"
#endif

namespace nptarvik6::testing {
namespace {

using Json = nlohmann::json;
using bridge::kMaxIncomingMessage;

std::string Frame(std::string_view body) {
  const auto length = static_cast<uint32_t>(body.size());
  std::string framed(sizeof length, '\0');
  std::memcpy(framed.data(), &length, sizeof length);
  return framed.append(body);
}

std::string FrameJson(const Json& message) { return Frame(message.dump()); }

// A port's standard input and output as temporary files.
struct Streams {
  explicit Streams(const std::string& input) {
    std::fwrite(input.data(), 1, input.size(), in.get());
    std::rewind(in.get());
  }

  // Every framed answer written so far.
  std::vector<Json> Answers() {
    std::vector<Json> answers;
    std::rewind(out.get());
    std::string body;
    uint32_t length = 0;
    while (bridge::ReadMessage(out.get(), body, length) == bridge::ReadOutcome::kMessage) {
      answers.push_back(Json::parse(body));
    }
    return answers;
  }

  // What is left of the input.
  std::string Rest() {
    std::string rest;
    for (int c; (c = std::fgetc(in.get())) != EOF;) rest.push_back(static_cast<char>(c));
    return rest;
  }

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in{std::tmpfile(), std::fclose};
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out{std::tmpfile(), std::fclose};
};

// DecString's argument for `bytes` bytes of 0x01 (a multiple of 8) under the
// all-zero key: a text that grows sixfold as JSON ("\u0001" each).
std::string CipherOfOnes(size_t bytes) {
  const std::array<uint8_t, 16> key{};
  std::array<uint8_t, 8> block;
  block.fill(0x01);
  codec::TeaEncryptBlock(block, key);
  std::array<char, 17> block_hex;
  codec::BytesToHex(block, block_hex);
  std::string cipher;
  for (size_t i = 0; i < bytes / block.size(); ++i) cipher += block_hex.data();
  return cipher;
}

class Host : public KeyFixture {
 protected:
  Json Call(const Json& message) {
    std::string body = message.dump();
    return Json::parse(port.Answer(body));
  }
  Json Call(int id, std::string_view method, Json args) {
    return Call(Json{{"id", id}, {"call", method}, {"args", std::move(args)}});
  }

#if defined(_WIN32)
  platform::Win32CodePage code_page;  // Wine's is 1252
#else
  platform::IconvCodePage code_page{1252};
#endif
  bridge::KeyPort port{key, code_page};
};

TEST_F(Host, ReadsEachMessageWholeAndNothingPastIt) {
  struct Case {
    const char* name;
    std::string input;
    bridge::ReadOutcome outcome;
    std::string body;
    std::string rest;  // what the next read starts with
  };
  const std::string after = Frame(R"({"id":2})");
  const std::string over(kMaxIncomingMessage + 1, 'x');
  const std::string largest(kMaxIncomingMessage, ' ');
  const std::vector<Case> cases = {
      {"nothing", "", bridge::ReadOutcome::kEnd, "", ""},
      {"a message", Frame(R"({"id":1})") + after, bridge::ReadOutcome::kMessage, R"({"id":1})",
       after},
      {"an empty message", Frame("") + after, bridge::ReadOutcome::kMessage, "", after},
      {"the largest message", Frame(largest) + after, bridge::ReadOutcome::kMessage, largest,
       after},
      {"three bytes of a length", std::string("\x05\x00\x00", 3), bridge::ReadOutcome::kShortLength,
       "", ""},
      {"a length over the limit", Frame(over) + after, bridge::ReadOutcome::kTooLong,
       over.substr(0, bridge::kTooLongHeadKept), after},
      {"a body cut short", Frame(R"({"id":1})").substr(0, 7), bridge::ReadOutcome::kTruncated, "",
       ""},
      {"a body over the limit cut short", Frame(over).substr(0, 100),
       bridge::ReadOutcome::kTruncated, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Streams streams(c.input);
    std::string body = "left over";
    uint32_t length = 0;
    EXPECT_EQ(bridge::ReadMessage(streams.in.get(), body, length), c.outcome);
    EXPECT_EQ(body, c.body);
    EXPECT_EQ(streams.Rest(), c.rest);
  }
}

TEST_F(Host, AnswersEveryMessageAndKeepsThePortAfterOnesItCannotTake) {
  const std::string input = FrameJson(Json{{"id", 1}, {"call", "SetBuf"}, {"args", {7, 3}}}) +
                            Frame(std::string(kMaxIncomingMessage + 1, '[')) + Frame("{not json") +
                            FrameJson(Json{{"id", 2}, {"call", "GetBuf"}, {"args", {3}}});
  Streams streams(input);
  EXPECT_EQ(bridge::Serve(streams.in.get(), streams.out.get(), port), 0);
  const std::vector<Json> answers = streams.Answers();
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0], (Json{{"id", 1}, {"result", 0}, {"LastError", 0}, {"data", {3, {7}}}}));
  EXPECT_EQ(answers[1]["id"], nullptr);
  EXPECT_NE(answers[1]["error"].get<std::string>().find("over the limit"), std::string::npos);
  EXPECT_EQ(answers[2]["id"], nullptr);
  EXPECT_EQ(answers[3], (Json{{"id", 2}, {"result", 7}, {"LastError", 0}}));
}

TEST_F(Host, AMessageOverTheLimitIsAnsweredWithTheIdAtItsStart) {
  // A page can hand the extension a text longer than the host takes: its call
  // must still get its answer.
  const std::string text(kMaxIncomingMessage, 'x');
  const std::string input = Frame(R"({"id":5,"call":"DecString","args":[")" + text + R"(","0"]})") +
                            Frame(R"({"call":"DecString","args":[")" + text + R"(","0"],"id":6})") +
                            FrameJson(Json{{"id", 7}, {"call", "GetBuf"}, {"args", {0}}});
  Streams streams(input);
  EXPECT_EQ(bridge::Serve(streams.in.get(), streams.out.get(), port), 0);
  const std::vector<Json> answers = streams.Answers();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0]["id"], 5);
  EXPECT_NE(answers[0]["error"].get<std::string>().find("over the limit"), std::string::npos);
  EXPECT_EQ(answers[1]["id"], nullptr);  // too far in to be read
  EXPECT_EQ(answers[2], (Json{{"id", 7}, {"result", 0}, {"LastError", 0}}));
}

// A batch as the extension sends it: each call as its JSON text.
std::string FrameBatch(const std::vector<std::string>& calls) {
  return FrameJson(Json{{"batch", calls}});
}

TEST_F(Host, CallsInABatchAreAnsweredInOrderEachAsIfItCameAlone) {
  const std::string deep =
      R"({"id":5,"call":"GetBuf","args":)" + std::string(100, '[') + std::string(100, ']') + "}";
  Streams streams(FrameBatch({Json{{"id", 1}, {"call", "SetBuf"}, {"args", {7, 3}}}.dump(),
                              "{not json", deep, R"({"id":6,"call":"GetBuf","args":[3]})",
                              R"({"id":7,"call":"DecString","args":["a\ud800","0"]})"}) +
                  FrameJson(Json{{"batch", {Json{{"id", 8}}}}}) + FrameJson(Json{{"batch", 5}}) +
                  FrameJson(Json{{"id", 9}, {"call", "GetBuf"}, {"args", {3}}}));
  EXPECT_EQ(bridge::Serve(streams.in.get(), streams.out.get(), port), 0);
  const std::vector<Json> answers = streams.Answers();
  ASSERT_EQ(answers.size(), 4u);
  const Json& batch = answers[0]["batch"];
  ASSERT_EQ(batch.size(), 5u);
  EXPECT_EQ(batch[0], (Json{{"id", 1}, {"result", 0}, {"LastError", 0}, {"data", {3, {7}}}}));
  EXPECT_EQ(batch[1]["id"], nullptr);  // its place in the batch tells which call it answers
  EXPECT_EQ(batch[2]["id"], 5);
  EXPECT_NE(batch[2]["error"].get<std::string>().find("deep"), std::string::npos);
  EXPECT_EQ(batch[3], (Json{{"id", 6}, {"result", 7}, {"LastError", 0}}));
  EXPECT_EQ(batch[4]["id"], 7);
  EXPECT_EQ(batch[4]["LastError"], 0);
  // A call that is not a JSON text is refused alone: a lone answer is sent as it is.
  EXPECT_EQ(answers[1]["id"], nullptr);
  EXPECT_NE(answers[1]["error"].get<std::string>().find("JSON text"), std::string::npos);
  EXPECT_EQ(answers[2]["id"], nullptr);  // a batch that is not a list: one answer
  EXPECT_EQ(answers[3], (Json{{"id", 9}, {"result", 7}, {"LastError", 0}}));
}

TEST_F(Host, TheAnswersToABatchSplitAtTheBrowsersLimit) {
  // 60,000 bytes of 0x01 come back as 360,000 bytes ("\u0001" each): three
  // such answers do not fit one message, two do.
  const std::string cipher = CipherOfOnes(60000);
  std::vector<std::string> calls;
  for (int id = 1; id <= 3; ++id) {
    calls.push_back(Json{{"id", id}, {"call", "DecString"}, {"args", {cipher, "0"}}}.dump());
  }
  Streams streams(FrameBatch(calls));
  EXPECT_EQ(bridge::Serve(streams.in.get(), streams.out.get(), port), 0);
  const std::vector<Json> answers = streams.Answers();
  ASSERT_EQ(answers.size(), 2u);
  ASSERT_EQ(answers[0]["batch"].size(), 2u);
  EXPECT_EQ(answers[0]["batch"][0]["id"], 1);
  EXPECT_EQ(answers[0]["batch"][1]["id"], 2);
  EXPECT_EQ(answers[1]["id"], 3);
  EXPECT_EQ(answers[1]["result"], std::string(60000, '\x01'));
}

TEST_F(Host, InputEndingInsideAMessageEndsThePortWithAnError) {
  for (const std::string& input : {std::string("\x01\x00", 2), Frame("{\"id\":1}").substr(0, 6)}) {
    Streams streams(input);
    EXPECT_EQ(bridge::Serve(streams.in.get(), streams.out.get(), port), 1);
    const std::vector<Json> answers = streams.Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].contains("error"));
  }
}

TEST_F(Host, MessagesItCannotTakeGetAClearErrorAndChangeNothing) {
  ASSERT_EQ(Call(1, "SetBuf", {9, 0}),
            (Json{{"id", 1}, {"result", 0}, {"LastError", 0}, {"data", {0, {9}}}}));
  ASSERT_EQ(Call(2, "GetBuf", {5000})["LastError"], kStatusGetIndexOutOfRange);
  struct Case {
    std::string body;
    Json id;
    std::string error;  // a part of the message
  };
  const std::vector<Case> cases = {
      {"", nullptr, "not valid JSON"},
      {"{\"id\":3,", 3, "not valid JSON"},
      {"[1,2]", nullptr, "JSON object"},
      {"\"GetBuf\"", nullptr, "JSON object"},
      {R"({"call":"GetBuf","args":[0]})", nullptr, "\"id\""},
      {R"({"id":"3","call":"GetBuf","args":[0]})", nullptr, "\"id\""},
      {R"({"id":3,"args":[0]})", 3, "\"call\""},
      {R"({"id":3,"call":7,"args":[0]})", 3, "\"call\""},
      {R"({"id":3,"call":"getbuf","args":[0]})", 3, "unknown method \"getbuf\""},
      {R"({"id":3,"call":"LastError"})", 3, "unknown method"},
      {R"({"id":3,"call":"foo"})", 3, "unknown method"},
      {R"({"id":3,"call":"GetBuf","args":0})", 3, "\"args\" must be an array"},
      {R"({"id":3,"call":"GetBuf","args":{"0":0}})", 3, "\"args\" must be an array"},
      {R"({"id":3,"call":"SetBuf","args":[1,{"number":"eleven"}]})", 3, "argument 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::string body = c.body;
    const Json answer = Json::parse(port.Answer(body));
    EXPECT_EQ(answer["id"], c.id);
    ASSERT_TRUE(answer.contains("error"));
    EXPECT_NE(answer["error"].get<std::string>().find(c.error), std::string::npos)
        << answer["error"];
    EXPECT_FALSE(answer.contains("LastError"));
  }
  EXPECT_EQ(Call(Json{{"id", 3}, {"hello", true}}),
            (Json{{"id", 3}, {"hello", "nptarvik6-bridge"}, {"version", bridge::kHostVersion}}));
  // Neither the status nor the buffer moved.
  EXPECT_EQ(port.last_error(), kStatusGetIndexOutOfRange);
  EXPECT_EQ(Call(4, "GetBuf", {0}),
            (Json{{"id", 4}, {"result", 9}, {"LastError", kStatusGetIndexOutOfRange}}));
}

TEST_F(Host, AMessageItCannotParseIsAnsweredWithItsIdWhenTheIdCanBeRead) {
  // The extension matches answers to calls by id: an answer without one
  // leaves its call waiting for ever.
  struct Case {
    std::string body;
    Json id;
  };
  const std::vector<Case> cases = {
      {R"({"id":3,"call":"GetBuf","args":[0)", 3},      // cut short
      {R"({"id":3,"call":"GetBuf","args":[0],})", 3},   // a trailing comma
      {R"({"call":"GetBuf" "args":[0],"id":3})", 3},    // the id after the fault
      {R"({"id" : -4.5 ,"call":})", -4.5},              // spaces, a fraction
      {R"({"id":1e2,"call":})", 100.0},                 // as a parsed id is
      {R"({"id":3,"call":"GetBuf","args":[0]}{)", 3},   // something after it
      {R"({"note":"{\"id\":1}","id":3,)", 3},           // "id" inside a text
      {R"({"note":"\\","id":3 x)", 3},                  // a text ending in "\"
      {R"({"args":[{"id":1},[{"id":2}]],"id":3,)", 3},  // deeper "id" members
      {R"({"args":[{"id":1},[{"id":2}]],)", nullptr},   // only deeper ones
      {R"({"note":"\"id\":1",)", nullptr},              // only inside a text
      {R"({"i\u0064":3,)", 3},                          // the name escaped
      {R"({"\u0069d\n":3,)", nullptr},
      {R"({"id":3,"id":"3",)", nullptr},  // the last one counts
      {R"({"id":"3","id":3,)", 3},        // as it does parsed
      {R"({"id":"3",)", nullptr},         // not a number
      {R"({"id":true,)", nullptr},
      {R"({"id":[3],)", nullptr},
      {R"({"id":-,)", nullptr},  // not a number after all
      {R"({"id":3-1,)", nullptr},
      {R"([{"id":3},)", nullptr},  // not an object
      {R"("id":3,)", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::string body = c.body;
    const Json answer = Json::parse(port.Answer(body));
    EXPECT_EQ(answer["id"], c.id);
    EXPECT_NE(answer["error"].get<std::string>().find("not valid JSON"), std::string::npos)
        << answer["error"];
  }
}

TEST_F(Host, DeepNestingIsRefusedBeforeItIsBuiltAndThePortGoesOn) {
  constexpr size_t kDeep = 100000;
  const std::string open(kDeep, '['), close(kDeep, ']');
  std::string objects;
  for (size_t i = 0; i < kDeep; ++i) objects += R"({"a":)";
  objects += "0" + std::string(kDeep, '}');
  // Nested to `levels` with the message's own object counted, as the limit is.
  const auto args = [](size_t levels) {
    return R"({"id":11,"call":"GetBuf","args":)" + std::string(levels - 1, '[') + "0" +
           std::string(levels - 1, ']') + "}";
  };
  struct Case {
    const char* name;
    std::string body;
    Json id;  // nullptr: refused and unreadable; a number: refused with it
  };
  const std::vector<Case> cases = {
      {"arguments", R"({"id":7,"call":"GetBuf","args":)" + open + close + "}", 7},
      {"arguments before the id", R"({"call":"GetBuf","args":[)" + open + close + R"(],"id":8})",
       8},
      {"objects", R"({"id":9,"call":"GetBuf","args":[)" + objects + "]}", 9},
      {"never closed", R"({"id":10,"call":"GetBuf","args":)" + open, 10},
      {"the id", R"({"id":)" + open + close + R"(,"call":"GetBuf","args":[0]})", nullptr},
      {"one level too deep", args(bridge::kMaxNesting + 1), 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Streams streams(Frame(c.body) + FrameJson(Json{{"id", 12}, {"call", "GetBuf"}, {"args", {0}}}));
    EXPECT_EQ(bridge::Serve(streams.in.get(), streams.out.get(), port), 0);
    const std::vector<Json> answers = streams.Answers();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0]["id"], c.id);
    EXPECT_NE(answers[0].value("error", "").find("nest"), std::string::npos) << answers[0];
    EXPECT_EQ(answers[1]["id"], 12);
    EXPECT_EQ(answers[1]["LastError"], 0);
  }
  // The deepest message allowed is an ordinary call: its argument is a script
  // object, read as 0.
  std::string deepest = args(bridge::kMaxNesting);
  EXPECT_EQ(Json::parse(port.Answer(deepest)), (Json{{"id", 11}, {"result", 0}, {"LastError", 0}}));
}

TEST_F(Host, LoneSurrogatesAndBadBytesArriveAsTheReplacementCharacter) {
  // Browsers send what a page's string holds: a lone UTF-16 surrogate comes
  // escaped, and hands a plug-in U+FFFD, which the code page stores as "?".
  const std::string path = Call(1, "FindPort", {0})["result"];
  const std::string replacement = "\xEF\xBF\xBD";
  // A character beyond U+FFFF is two UTF-16 units, which Windows' conversion
  // turns into two "?", where iconv gives one.
#if defined(_WIN32)
  const std::string beyond = "??";
#else
  const std::string beyond = "?";
#endif
  struct Case {
    std::string sent;    // the text argument as it is in the message
    std::string taken;   // as a plug-in would get it from the page
    std::string stored;  // read back in code page 1252
  };
  const std::vector<Case> cases = {
      {R"("a\ud800b")", "a" + replacement + "b", "a?b"},
      {R"("a\udc00b")", "a" + replacement + "b", "a?b"},
      {R"("a\uD800")", "a" + replacement, "a?"},
      {R"("\ud800\u0041")", replacement + "A", "?A"},  // a high one, then no low one
      {R"("\ud800\ud800\udc00")", replacement + "\xF0\x90\x80\x80", "?" + beyond},
      {R"("\ude00\ud83d")", replacement + replacement, "??"},  // in the wrong order
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80", beyond},       // a pair: one character
      {R"("\\ud800")", "\\ud800", "\\ud800"},                  // a backslash, then letters
      {R"("\\\ud800")", "\\" + replacement, "\\?"},
      {R"("\u00e9\n")", "\xC3\xA9\n", "\xC3\xA9\n"},
      {"\"a\xFF"
       "b\"",
       "a" + replacement + "b", "a?b"},
      {"\"\xC3\"", replacement, "?"},  // cut short at the end
      {"\"\xE2\x82"
       "b\"",
       replacement + "b", "?b"},                                             // cut short: one
      {"\"\xED\xA0\x80\"", replacement + replacement + replacement, "???"},  // a surrogate
      {"\"\xC0\xAF\"", replacement + replacement, "??"},                     // overlong
      {"\"\xF4\x90\x80\x80\"", replacement + replacement + replacement + replacement, "????"},
      {"\"\xE2\x82\xAC\"", "\xE2\x82\xAC", "\xE2\x82\xAC"},  // the euro sign, valid
  };
  const std::string password = "\"FFFFFFFF\"";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    const Json expected = Call(5, "YWriteString", {c.taken, 100, "FFFFFFFF", "FFFFFFFF", path});
    ASSERT_EQ(expected["LastError"], 0);
    std::string body = R"({"id":5,"call":"YWriteString","args":[)" + c.sent + ",100," + password +
                       "," + password + ",\"" + path + "\"]}";
    EXPECT_EQ(Json::parse(port.Answer(body)), expected);
    // The length in the code page, as a page passes it back.
    EXPECT_EQ(Call(6, "YReadString", {100, expected["result"], "FFFFFFFF", "FFFFFFFF", path}),
              (Json{{"id", 6}, {"result", c.stored}, {"LastError", 0}}));
  }
  // A call that needs no key answers as for U+FFFD too.
  std::string body = R"({"id":7,"call":"DecString","args":["\udc00","0"]})";
  EXPECT_EQ(Json::parse(port.Answer(body)), Call(7, "DecString", {replacement, "0"}));
}

TEST_F(Host, ArgumentsArriveAsTheScriptValuesTheyStandFor) {
  struct Case {
    Json index;   // SetBuf's index argument
    int32_t set;  // the index it must land on; -1: refused as out of range
  };
  const std::vector<Case> cases = {
      {5, 5},
      {5.9, 5},
      {-0.5, 0},
      {true, 1},
      {false, 0},
      {nullptr, 0},
      {"5", 0},  // a text is not a number
      {Json{{"undefined", true}}, 0},
      {Json{{"number", "-0"}}, 0},
      {Json{{"number", "NaN"}}, -1},
      {Json{{"number", "Infinity"}}, -1},
      {Json{{"number", "-Infinity"}}, -1},
      {Json::object(), 0},  // a script object
      {Json::array({4}), 0},
      {4294967301.0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index.dump());
    for (int i = 0; i < 8; ++i) Call(0, "SetBuf", {0, i});
    // A buffer call that succeeds leaves the status before it: start from 0.
    ASSERT_EQ(Call(0, "FindPort", {0})["LastError"], 0);
    const Json answer = Call(1, "SetBuf", {200, c.index});
    if (c.set < 0) {
      EXPECT_EQ(answer["LastError"], kStatusSetIndexOutOfRange);
      continue;
    }
    EXPECT_EQ(answer["LastError"], 0);
    EXPECT_EQ(Call(2, "GetBuf", {c.set})["result"], 200);
  }
  // Texts must be strings: anything else is refused as an empty text.
  for (const Json& path : {Json(0), Json(nullptr), Json::object(), Json{{"undefined", true}}}) {
    EXPECT_EQ(Call(3, "GetVersion", {path})["LastError"], kStatusEmptyText) << path;
  }
}

TEST_F(Host, OnePortIsOneKeyObjectForThousandsOfCalls) {
  Json path = Call(1, "FindPort", {0});
  ASSERT_EQ(path["LastError"], 0);
  ASSERT_TRUE(Call(2, "YWriteString", {"kept", 100, "FFFFFFFF", "FFFFFFFF", path["result"]})
                  .contains("result"));
  for (int i = 0; i < 10000; ++i) {
    const Json answer =
        i % 2 == 0 ? Call(i, "SetBuf", {i & 0xFF, i % 2032}) : Call(i, "GetBuf", {(i - 1) % 2032});
    ASSERT_EQ(answer["id"], i);
    ASSERT_EQ(answer["LastError"], 0);
    if (i % 2 == 1) {
      ASSERT_EQ(answer["result"], (i - 1) & 0xFF);
    }
  }
  EXPECT_EQ(Call(3, "YReadString", {100, 4, "FFFFFFFF", "FFFFFFFF", path["result"]}),
            (Json{{"id", 3}, {"result", "kept"}, {"LastError", 0}}));
  EXPECT_EQ(Call(4, "GetVersion", {"vhid:7"}),
            (Json{{"id", 4}, {"result", 0}, {"LastError", kStatusNoKey}}));
  // Where the plug-in gives undefined, the answer has no result.
  EXPECT_EQ(Call(5, "GetVersion", {""}), (Json{{"id", 5}, {"LastError", kStatusEmptyText}}));
}

TEST_F(Host, AnAnswerOverTheBrowsersLimitBecomesAnErrorWithTheStatus) {
  // 400,000 bytes of 0x01 encrypt to 800,000 digits, well under the limit
  // coming in; each byte comes back as "\u0001", 2.4 MB going out.
  const std::string cipher = CipherOfOnes(400000);
  const Json answer = Call(1, "DecString", {cipher, "0"});
  EXPECT_EQ(answer["id"], 1);
  EXPECT_NE(answer["error"].get<std::string>().find("limit"), std::string::npos);
  EXPECT_EQ(answer["LastError"], 0);
}

TEST(BridgeCaller, OnlyOurExtensionMayStartTheHost) {
  const std::string origin(bridge::kChromiumOrigin), id(bridge::kFirefoxExtensionId);
  struct Case {
    std::vector<std::string> arguments;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {{"host", origin}, true},
      {{"host", origin, "--parent-window=0"}, true},  // Chromium on Windows
      {{"host", "/home/u/.mozilla/native-messaging-hosts/x.json", id}, true},
      {{"host"}, false},
      {{"host", "chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/"}, false},
      {{"host", origin.substr(0, origin.size() - 1)}, false},
      {{"host", "/path/x.json", "someone-else@example.org"}, false},
      {{"host", id}, false},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv;
    for (const std::string& argument : c.arguments) argv.push_back(argument.c_str());
    EXPECT_EQ(bridge::CalledByOurExtension(static_cast<int>(argv.size()), argv.data()), c.allowed)
        << ::testing::PrintToString(c.arguments);
  }
}

TEST_F(Host, BufferWritesTravelWithACallAndChangedBytesComeBack) {
  const std::string path = Call(1, "FindPort", {0})["result"];
  // The page's copy of the data buffer wrote "AB" at 0: the host makes the
  // writes first, so YWrite stores them; the page then zeroes its copy, and
  // YRead's bytes come back.
  const Json write{{"id", 2},
                   {"call", "YWrite"},
                   {"args", {10, 2, "FFFFFFFF", "FFFFFFFF", path}},
                   {"buffers", {{"data", {0, {'A', 'B'}}}}}};
  EXPECT_EQ(Call(write), (Json{{"id", 2}, {"result", 0}, {"LastError", 0}}));
  const Json read{{"id", 3},
                  {"call", "YRead"},
                  {"args", {10, 2, "FFFFFFFF", "FFFFFFFF", path}},
                  {"buffers", {{"data", {0, {0, 0}}}}}};
  EXPECT_EQ(Call(read),
            (Json{{"id", 3}, {"result", 0}, {"LastError", 0}, {"data", {0, {'A', 'B'}}}}));
  // A call that changes nothing reports nothing; one that changes the block
  // buffer reports the block.
  EXPECT_EQ(Call(4, "GetVersion", {path}), (Json{{"id", 4}, {"result", 1}, {"LastError", 0}}));
  const Json calculated = Call(Json{{"id", 5},
                                    {"call", "Cal"},
                                    {"args", {path}},
                                    {"buffers", {{"block", {0, {1, 2, 3, 4, 5, 6, 7, 8}}}}}});
  EXPECT_EQ(calculated["LastError"], 0);
  ASSERT_TRUE(calculated.contains("block"));
  EXPECT_FALSE(calculated.contains("data"));
  std::vector<int> block(8);
  for (int i = 0; i < 8; ++i) block[i] = Call(6 + i, "GetEncBuf", {i})["result"];
  const Json& reported = calculated["block"];
  for (size_t i = 0; i < reported[1].size(); ++i) {
    EXPECT_EQ(reported[1][i], block[reported[0].get<size_t>() + i]);
  }
}

TEST_F(Host, MalformedBufferWritesAreRefusedWholeAndTheCallIsNotRun) {
  ASSERT_EQ(Call(1, "SetBuf", {7, 2031})["LastError"], 0);
  const std::vector<Json> refused{
      Json("not an object"),
      {{"data", "0102"}},
      {{"data", {0}}},
      {{"data", {-1, {1}}}},
      {{"data", {2047, {1, 2}}}},  // past the 2048 bytes
      {{"data", {0, {256}}}},
      {{"data", {0, {1.5}}}},
      {{"block", {8, {1}}}},
      {{"data", {0, {1}}}, {"block", {0, {1, 2, 3, 4, 5, 6, 7, 8, 9}}}},  // one bad: none made
  };
  int id = 10;
  for (const Json& buffers : refused) {
    SCOPED_TRACE(buffers.dump());
    const Json answer =
        Call(Json{{"id", ++id}, {"call", "SetBuf"}, {"args", {9, 5}}, {"buffers", buffers}});
    EXPECT_EQ(answer["id"], id);
    EXPECT_TRUE(answer.contains("error"));
    EXPECT_EQ(Call(++id, "GetBuf", {5})["result"], 0) << "the call ran";
    EXPECT_EQ(Call(++id, "GetBuf", {0})["result"], 0) << "a write was made";
  }
  EXPECT_EQ(Call(++id, "GetBuf", {2031})["result"], 7);
}

}  // namespace
}  // namespace nptarvik6::testing
