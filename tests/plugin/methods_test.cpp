// Every script method end to end through the headless host, in both of the
// ways browsers hand numbers over.
#include <array>
#include <optional>

#include "codec/hex.h"
#include "codec/tea.h"
#include "plugin_fixture.h"

namespace nptarvik6::testing {
namespace {

// Runs each script method of the plug-in end to end through the headless host, once per number
// mode, as lists of Steps on one open page. Each Step gives a method, its arguments, the kind and
// value it must return and the LastError it must leave. Because the steps share the page, buffers,
// passwords, calculation slots and status carry over from one step to the next. Expected answers
// come from the test bus's own key (AnswerOf) or from TEA in software.
constexpr const char* kPath = "vhid:0";
constexpr const char* kFactory = "FFFFFFFF";

// Asks the bus's key at index 0 for its answer to command and value, so the sWrite family is
// checked against the key's own reckoning rather than fixed numbers.
uint32_t AnswerOf(uint8_t command, uint32_t value) {
  return TestBus().WithKey(0, [&](auto& key) { return key.ValueAnswer(command, value); });
}

// What a step expects back: a number, a text, or nothing (undefined).
struct Expected {
  // Run checks number first, then text, and expects undefined when neither is set.
  std::optional<int32_t> number;
  std::optional<std::string> text;

  // Takes int64 so unsigned answers fit: AnswerOf(0x03, 0xFFFFFFFF) and the like are narrowed to
  // their signed 32-bit form.
  static Expected Int(int64_t value) { return {static_cast<int32_t>(value), {}}; }
  static Expected Text(std::string value) { return {{}, std::move(value)}; }
  static Expected Undefined() { return {}; }
};

struct Step {
  std::string method;
  std::vector<ScriptValue> args;
  Expected result;
  // The status LastError must read after the step, also for steps that leave an earlier status in
  // place.
  int32_t last_error;
};

class Methods : public ::testing::TestWithParam<NumberMode> {
 protected:
  // The page applies the "key" setup to the bus and initializes the plug-in, so every test starts
  // with one key at vhid:0.
  Methods() : page(Options()) { page.Open(); }
  ~Methods() override { page.Close(); }

  static HostOptions Options() {
    HostOptions options;
    options.numbers = GetParam();
    return options;
  }

  // A failed call makes ASSERT_TRUE leave Run, skipping the later steps of the list, but the test
  // body after Run still runs.
  void Run(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      const CallResult call = page.Call(step.method, step.args);
      ASSERT_TRUE(call.ok) << step.method;
      if (step.result.number) {
        EXPECT_TRUE(call.value.is_int32()) << step.method << " gave " << call.value.Describe();
        EXPECT_EQ(call.value.int32, *step.result.number) << step.method;
      } else if (step.result.text) {
        EXPECT_TRUE(call.value.is_string()) << step.method << " gave " << call.value.Describe();
        EXPECT_EQ(call.value.text, *step.result.text) << step.method;
      } else {
        EXPECT_TRUE(call.value.is_void()) << step.method << " gave " << call.value.Describe();
      }
      // Read after every step because failures set it and buffer methods keep whatever was there.
      EXPECT_EQ(page.LastError(), step.last_error) << step.method;
    }
  }

  PluginPage page;
};

// Each test runs twice, named Gecko and WebKit after the way numbers reach the plug-in.
INSTANTIATE_TEST_SUITE_P(NumberModes, Methods,
                         ::testing::Values(NumberMode::kGecko, NumberMode::kWebKit),
                         [](const auto& info) {
                           return info.param == NumberMode::kGecko ? "Gecko" : "WebKit";
                         });

using E = Expected;

// sRead answers the last value write: after sWrite it matches command 0x03, after sWrite_2 command
// 0x04. A failing value method gives 0, while ReSet gives the status itself.
TEST_P(Methods, QueriesValuesAndSearches) {
  Run({
      {"FindPort", {N(0)}, E::Text(kPath), 0},
      {"FindPort", {N(1)}, E::Undefined(), kStatusNoKey},
      {"GetVersion", {S(kPath)}, E::Int(1), 0},
      {"GetVersionEx", {S(kPath)}, E::Int(1), 0},
      {"GetID_1", {S(kPath)}, E::Int(0x3689A001), 0},
      {"GetID_2", {S(kPath)}, E::Int(1), 0},
      {"sWrite", {N(5), S(kPath)}, E::Int(0), 0},
      {"sRead", {S(kPath)}, E::Int(AnswerOf(0x03, 5)), 0},
      {"sWrite_2", {N(7), S(kPath)}, E::Int(0), 0},
      {"sRead", {S(kPath)}, E::Int(AnswerOf(0x04, 7)), 0},
      {"sWriteEx", {N(5), S(kPath)}, E::Int(AnswerOf(0x03, 5)), 0},
      {"sWrite_2Ex", {N(5), S(kPath)}, E::Int(AnswerOf(0x04, 5)), 0},
      {"sWriteEx_New", {N(5), S(kPath)}, E::Int(AnswerOf(0x0A, 5)), 0},
      {"sWrite_2Ex_New", {N(5), S(kPath)}, E::Int(AnswerOf(0x0B, 5)), 0},
      // A 32-bit value is passed in its signed form.
      {"sWriteEx", {N(-1), S(kPath)}, E::Int(AnswerOf(0x03, 0xFFFFFFFF)), 0},
      {"FindPort_2", {N(0), N(5), N(static_cast<int32_t>(AnswerOf(0x03, 5)))}, E::Text(kPath), 0},
      {"FindPort_3", {N(0), N(5), N(static_cast<int32_t>(AnswerOf(0x0A, 5)))}, E::Text(kPath), 0},
      {"FindPort_2", {N(0), N(5), N(123)}, E::Undefined(), kStatusNoKey},
      {"ReSet", {S(kPath)}, E::Int(0), 0},
      // A value method that fails returns 0, not a stale number.
      {"GetVersion", {S("vhid:9")}, E::Int(0), kStatusNoKey},
      {"sWriteEx", {N(5), S("vhid:9")}, E::Int(0), kStatusNoKey},
      {"ReSet", {S("vhid:9")}, E::Int(kStatusNoKey), kStatusNoKey},
  });
}

// Buffer methods leave the previous status alone unless an index is out of range. Stored numbers
// keep their low byte: 300 reads back as 44 and -1 as 255. The buffer takes indices 0 to 2031, the
// cipher buffer 0 to 7; a fractional index is cut toward zero (2031.5 reads 2031, 7.9 writes 7),
// but -7.9, NaN and 2^31 are refused. true stores 1, null stores 0.
TEST_P(Methods, BuffersKeepThePreviousStatus) {
  Run({
      {"GetVersion", {S("nowhere")}, E::Int(0), kStatusNoKey},
      {"SetBuf", {N(300), N(0)}, E::Int(0), kStatusNoKey},
      {"GetBuf", {N(0)}, E::Int(44), kStatusNoKey},
      {"SetBuf", {N(-1), N(2031)}, E::Int(0), kStatusNoKey},
      {"GetBuf", {N(2031)}, E::Int(255), kStatusNoKey},
      {"GetBuf", {N(2032)}, E::Undefined(), kStatusGetIndexOutOfRange},
      {"GetBuf", {N(-1)}, E::Undefined(), kStatusGetIndexOutOfRange},
      {"SetBuf", {N(1), N(2032)}, E::Undefined(), kStatusSetIndexOutOfRange},
      {"GetBuf", {N(2031.5)}, E::Int(255), kStatusSetIndexOutOfRange},
      {"SetEncBuf", {N(7.9), N(7)}, E::Int(0), kStatusSetIndexOutOfRange},
      {"GetEncBuf", {N(7)}, E::Int(7), kStatusSetIndexOutOfRange},
      {"GetEncBuf", {N(8)}, E::Undefined(), kStatusGetIndexOutOfRange},
      {"SetEncBuf", {N(0), N(8)}, E::Undefined(), kStatusSetIndexOutOfRange},
      {"SetBuf", {N(1), N(2147483648.0)}, E::Undefined(), kStatusSetIndexOutOfRange},
      {"SetBuf", {N(1), N(-7.9)}, E::Undefined(), kStatusSetIndexOutOfRange},
      {"SetBuf", {N(1), N(std::nan(""))}, E::Undefined(), kStatusSetIndexOutOfRange},
      {"SetBuf", {ScriptValue::Bool(true), N(3)}, E::Int(0), kStatusSetIndexOutOfRange},
      {"GetBuf", {N(3)}, E::Int(1), kStatusSetIndexOutOfRange},
      {"SetBuf", {ScriptValue::Null(), N(3)}, E::Int(0), kStatusSetIndexOutOfRange},
      {"GetBuf", {N(3)}, E::Int(0), kStatusSetIndexOutOfRange},
  });
}

// YWrite copies the buffer's first bytes to the key at an address and YRead copies them back, so
// clearing byte 0 in between proves the round trip. "Hällo" is six bytes here but five on the key,
// hence 5. Asking for 9 bytes still gives the text; 0 or a negative length gives "". A failed
// YRead leaves the buffer untouched (0x41 stays). Once the write password changes, the factory one
// is refused. Lowercase "9abcdef0" matches "9ABCDEF0", and the read password set as "1" is
// accepted as "00000001".
TEST_P(Methods, MemoryThroughBuffersAndTexts) {
  Run({
      {"SetBuf", {N(0x41), N(0)}, E::Int(0), 0},
      {"SetBuf", {N(0x42), N(1)}, E::Int(0), 0},
      {"YWrite", {N(32), N(2), S(kFactory), S(kFactory), S(kPath)}, E::Int(0), 0},
      {"SetBuf", {N(0), N(0)}, E::Int(0), 0},
      {"YRead", {N(32), N(2), S(kFactory), S(kFactory), S(kPath)}, E::Int(0), 0},
      {"GetBuf", {N(0)}, E::Int(0x41), 0},
      {"GetBuf", {N(1)}, E::Int(0x42), 0},
      // Code page 1252: the a-umlaut is one byte on the key.
      {"YWriteString",
       {S("H\xC3\xA4llo"), N(100), S(kFactory), S(kFactory), S(kPath)},
       E::Int(5),
       0},
      {"YReadString",
       {N(100), N(5), S(kFactory), S(kFactory), S(kPath)},
       E::Text("H\xC3\xA4llo"),
       0},
      {"YReadString",
       {N(100), N(9), S(kFactory), S(kFactory), S(kPath)},
       E::Text("H\xC3\xA4llo"),
       0},
      {"YReadString", {N(100), N(0), S(kFactory), S(kFactory), S(kPath)}, E::Text(""), 0},
      {"YReadString", {N(100), N(-5), S(kFactory), S(kFactory), S(kPath)}, E::Text(""), 0},
      {"YReadString",
       {N(0), N(2147483647.0), S(kFactory), S(kFactory), S(kPath)},
       E::Undefined(),
       kStatusTextTooLong},
      {"YWriteString",
       {S("x"), N(2031), S(kFactory), S(kFactory), S(kPath)},
       E::Undefined(),
       kStatusTextTooLong},
      {"YRead",
       {N(-1), N(2), S(kFactory), S(kFactory), S(kPath)},
       E::Int(kStatusAddressOutOfRange),
       kStatusAddressOutOfRange},
      {"GetBuf", {N(0)}, E::Int(0x41), kStatusAddressOutOfRange},
      {"SetWritePassword",
       {S(kFactory), S(kFactory), S("12345678"), S("9ABCDEF0"), S(kPath)},
       E::Int(0),
       0},
      {"YWrite",
       {N(0), N(1), S(kFactory), S(kFactory), S(kPath)},
       E::Int(kStatusKeyRefused),
       kStatusKeyRefused},
      {"SetReadPassword", {S("12345678"), S("9abcdef0"), S("1"), S("2"), S(kPath)}, E::Int(0), 0},
      {"YRead",
       {N(0), N(1), S(kFactory), S(kFactory), S(kPath)},
       E::Int(kStatusReadRefused),
       kStatusReadRefused},
      {"YRead", {N(0), N(1), S("00000001"), S("2"), S(kPath)}, E::Int(0), 0},
      {"YReadString",
       {N(100), N(5), S(kFactory), S(kFactory), S(kPath)},
       E::Undefined(),
       kStatusReadRefused},
  });
}

// Loads the first calculation slot, fills the cipher buffer with 1 to 8, lets the key encrypt it
// in place with Cal, and compares each byte with the block encrypted here by TeaEncryptBlock.
TEST_P(Methods, CalculationAndCipher) {
  const std::string key_text = "000102030405060708090A0B0C0D0E0F";
  std::array<uint8_t, 8> block{1, 2, 3, 4, 5, 6, 7, 8};
  std::array<uint8_t, 16> key{};
  codec::HexToBytes16(key_text, key);
  codec::TeaEncryptBlock(block, key);

  std::vector<Step> steps = {{"SetCal_2", {S(key_text), S(kPath)}, E::Int(0), 0}};
  for (int i = 0; i < 8; ++i) steps.push_back({"SetEncBuf", {N(i + 1), N(i)}, E::Int(0), 0});
  steps.push_back({"Cal", {S(kPath)}, E::Int(0), 0});
  for (int i = 0; i < 8; ++i) steps.push_back({"GetEncBuf", {N(i)}, E::Int(block[i]), 0});
  // The second slot was never loaded: the same block under the zero key.
  steps.push_back({"Cal_New", {S(kPath)}, E::Int(0), 0});
  // Loads the second slot with "FFFF"; EncString_New below uses it, so DecString gets the same
  // text.
  steps.push_back({"SetCal_New", {S("FFFF"), S(kPath)}, E::Int(0), 0});
  // Cal on a path with no key returns the status as its value.
  steps.push_back({"Cal", {S("vhid:7")}, E::Int(kStatusNoKey), kStatusNoKey});
  Run(steps);

  // Every non-empty text, multibyte and longer than one block included, must come back unchanged
  // from DecString, which takes the key text directly and not a slot.
  for (const char* method : {"EncString", "EncString_New"}) {
    for (const std::string text : {"hello", "", "exactly8",
                                   "G\xC3\xBC"
                                   "nter's key, 24 bytes"}) {
      if (text.empty()) continue;  // an empty text is refused before the key sees it
      const CallResult encrypted = page.Call(method, {S(text), S(kPath)});
      ASSERT_TRUE(encrypted.ok && encrypted.value.is_string()) << method;
      EXPECT_EQ(page.LastError(), 0);
      const std::string slot_key = std::string(method) == "EncString" ? key_text : "FFFF";
      const CallResult decrypted = page.Call("DecString", {encrypted.value, S(slot_key)});
      ASSERT_TRUE(decrypted.ok);
      EXPECT_EQ(decrypted.value.text, text) << method;
      EXPECT_EQ(page.LastError(), 0);
    }
  }
}

// The empty setup leaves no key on the bus, as the GetVersion step at the end confirms, so every
// DecString here is pure software under key "0".
TEST_P(Methods, DecStringWorksWithoutAKey) {
  std::string error;
  ASSERT_TRUE(virtualkey::ApplySetup("", TestBus(), error));
  // "ABC" under the zero key, encrypted here in software.
  std::array<uint8_t, 8> block{'A', 'B', 'C', 0, 0, 0, 0, 0};
  codec::TeaEncryptBlock(block, std::array<uint8_t, 16>{});
  // Room for sixteen digits and one more byte, which pop_back removes to leave the bare hex.
  std::string hex(17, '\0');
  codec::BytesToHex(block, hex);
  hex.pop_back();
  std::array<uint8_t, 8> letters{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
  codec::TeaEncryptBlock(letters, std::array<uint8_t, 16>{});
  std::string letters_hex(17, '\0');
  codec::BytesToHex(letters, letters_hex);
  letters_hex.pop_back();
  // Two whole blocks of "ABCDEFGH" in front of the "ABC" block, so the text runs on past the first
  // block.
  const std::string two_blocks = letters_hex + letters_hex;
  Run({
      {"DecString", {S(hex), S("0")}, E::Text("ABC"), 0},
      // A plain tail of one byte and an odd last digit, which is dropped.
      {"DecString", {S(hex + "44" + "4"), S("0")}, E::Text("ABC"), 0},
      // The text ends in the first block; the blocks after it change nothing.
      {"DecString", {S(hex + std::string(100000, 'F')), S("0")}, E::Text("ABC"), 0},
      // Two blocks of "ABCDEFGH" before the zero: both are decrypted and kept.
      {"DecString", {S(two_blocks + hex), S("0")}, E::Text("ABCDEFGHABCDEFGHABC"), 0},
      // Fewer than eight bytes are not decrypted: "414" gives "A".
      {"DecString", {S("414"), S("0")}, E::Text("A"), 0},
      {"DecString", {S("zz"), S("0")}, E::Text(""), 0},
      {"GetVersion", {S(kPath)}, E::Int(0), kStatusNoKey},
  });
}

}  // namespace
}  // namespace nptarvik6::testing
