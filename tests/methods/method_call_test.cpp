// The one guard every caller runs the wrappers behind, and the caller for
// programs that are not browsers: its results own their texts, whatever kind
// of result or failure a method gives.
#include "methods/method_call.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "device/key_fixture.h"
#include "methods/conversions.h"

namespace nptarvik6::methods {
namespace {

// Texts here are ASCII, the same in every code page.
class SameBytesCodePage : public platform::CodePage {
 public:
  bool Utf8ToAnsi(std::string_view utf8, std::string& ansi) override {
    ansi.assign(utf8);
    return true;
  }
  bool AnsiToUtf8(std::string_view ansi, std::string& utf8) override {
    utf8.assign(ansi);
    return true;
  }
};

class MethodCallTest : public testing::KeyFixture {
 protected:
  SameBytesCodePage code_page;
  MethodCaller caller{key, code_page};
  ObjectState state;
};

// Wrappers that fail the ways a wrapper can: each leaves the object's status
// at kStatusOutOfMemory and the call itself answered.
bool ThrowsBadAlloc(ObjectState&, const MethodEnvironment&, const NPVariant*, uint32_t,
                    NPVariant*) {
  throw std::bad_alloc();
}
bool ThrowsLengthError(ObjectState&, const MethodEnvironment&, const NPVariant*, uint32_t,
                       NPVariant*) {
  throw std::length_error("string too long");
}
bool ThrowsNoException(ObjectState&, const MethodEnvironment&, const NPVariant*, uint32_t,
                       NPVariant*) {
  throw 7;
}
// Its text is allocated before the failure: the result must still free it.
bool ThrowsAfterItsText(ObjectState&, const MethodEnvironment& environment, const NPVariant*,
                        uint32_t, NPVariant* result) {
  AnsiToVariant(environment, "allocated", *result);
  throw std::bad_alloc();
}

TEST_F(MethodCallTest, NothingAWrapperThrowsGetsOut) {
  for (const MethodWrapper wrapper :
       {ThrowsBadAlloc, ThrowsLengthError, ThrowsNoException, ThrowsAfterItsText}) {
    ObjectState guarded;
    NPVariant result{};
    const MethodEnvironment environment{key, code_page, [](uint32_t) -> void* { return nullptr; }};
    EXPECT_TRUE(GuardedCall(wrapper, guarded, environment, nullptr, 0, &result));
    EXPECT_EQ(guarded.last_error, kStatusOutOfMemory);

    ObjectState called;
    const MethodResult answered = caller.Call(wrapper, called, {});
    EXPECT_TRUE(answered.returned());
    EXPECT_EQ(called.last_error, kStatusOutOfMemory);
  }
}

TEST_F(MethodCallTest, GuardPassesOnWhatTheWrapperGives) {
  const MethodWrapper declines = [](ObjectState& state, const MethodEnvironment&, const NPVariant*,
                                    uint32_t, NPVariant*) {
    state.last_error = kStatusNoKey;
    return false;
  };
  NPVariant result{};
  const MethodEnvironment environment{key, code_page, nullptr};
  EXPECT_FALSE(GuardedCall(declines, state, environment, nullptr, 0, &result));
  EXPECT_EQ(state.last_error, kStatusNoKey);
}

TEST_F(MethodCallTest, ResultsCarryWhatTheMethodGave) {
  const std::string path = bus.Path(0);
  struct Case {
    MethodWrapper wrapper;
    std::vector<NPVariant> args;
    Status status;
    NPVariantType type;
    std::string text;
  };
  const Case cases[] = {
      {FindPort, {DoubleValue(0)}, kStatusOk, NPVariantType_String, path},
      {FindPort, {DoubleValue(1)}, kStatusNoKey, NPVariantType_Void, ""},
      {GetVersion, {BorrowedString(path)}, kStatusOk, NPVariantType_Int32, ""},
      {DecString,
       {BorrowedString("414"), BorrowedString("0")},
       kStatusOk,
       NPVariantType_String,
       "A"},
      {DecString, {BorrowedString("")}, kStatusTooFewArguments, NPVariantType_Void, ""},
  };
  for (const Case& c : cases) {
    ObjectState fresh;
    const MethodResult result = caller.Call(c.wrapper, fresh, c.args);
    EXPECT_TRUE(result.returned());
    EXPECT_EQ(fresh.last_error, c.status) << c.text;
    EXPECT_EQ(result.variant().type, c.type) << c.text;
    EXPECT_EQ(result.is_text(), c.type == NPVariantType_String);
    EXPECT_EQ(result.text(), c.text);
  }
}

// A moved result hands its text on: exactly one of the two frees it (the
// sanitizer build sees a double free or a leak).
TEST_F(MethodCallTest, MovingAResultMovesItsText) {
  const NPVariant args[] = {BorrowedString("4142"), BorrowedString("0")};
  MethodResult first = caller.Call(DecString, state, args);
  MethodResult second = std::move(first);
  EXPECT_EQ(first.variant().type, NPVariantType_Void);
  EXPECT_EQ(first.text(), "");
  EXPECT_EQ(second.text(), "AB");

  MethodResult third = caller.Call(DecString, state, args);
  third = std::move(second);
  EXPECT_EQ(third.text(), "AB");
  EXPECT_EQ(second.variant().type, NPVariantType_Void);
}

}  // namespace
}  // namespace nptarvik6::methods
