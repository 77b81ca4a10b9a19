// One native messaging port's key object: exactly the state a plug-in object
// keeps (its data buffer, block buffer and LastError) and the very same 32
// method wrappers, called from JSON messages instead of from script.
//
// A call is {"id": N, "call": "GetVersion", "args": [...]}; its answer is
// {"id": N, "result": R, "LastError": E}, without "result" where the plug-in
// gives undefined. Arguments are JSON values as a page's script values
// arrive: numbers as doubles (as Chromium and WebKit hand them to a plug-in),
// strings, booleans and null; what JSON cannot carry comes tagged:
// {"undefined": true}, {"number": "NaN" | "Infinity" | "-Infinity" | "-0"},
// and any other object or array stands for a script object. A message the
// port cannot take gets {"id": N or null, "error": "why"} and changes nothing;
// N is the message's "id" whenever a number can be read there, even from a
// message that is not valid JSON, so that no call waits for ever.
//
// Texts are taken as a browser hands them to a plug-in: an escaped lone UTF-16
// surrogate, or a byte that is not valid UTF-8, is U+FFFD (so "?" in the code
// page), where a strict JSON parser would refuse the whole message.
//
// The object's two buffers travel with the calls, so that a page can keep a
// copy and read and write it without a round trip: a call may carry the
// page's writes, "buffers": {"data": [at, [byte, ...]], "block": [...]},
// made before it runs, and its answer carries the bytes it changed, "data"
// and "block" in the same form, from the first changed byte to the last.
//
// Calls may also come together, {"batch": ["<call>", ...]}, each call as its
// JSON text, so that each is read, refused or answered exactly as a message of
// its own would be; their answers go back in order as {"batch": [answer, ...]},
// in as few messages as the browser's limit allows (an answer alone as it is).
// A batch that cannot be read at all gets one answer with a null id.
//
// {"id": N, "hello": true} is answered
// {"id": N, "hello": "nptarvik6-bridge", "version": "MAJOR.MINOR.PATCH"}: the
// extension sends it first, to learn that the host could be started and which
// host it talks to.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "methods/method_call.h"
#include "methods/object_state.h"

namespace nptarvik6::bridge {

// The host's version in the hello answer, from the build (the project's).
inline constexpr std::string_view kHostVersion = NPTARVIK6_BRIDGE_VERSION;

// The deepest nesting of arrays and objects a message may have, the message's
// own object counted: a call needs 3 at most; anything deeper is refused
// before it is parsed, so no deep structure is ever built.
inline constexpr size_t kMaxNesting = 64;

class KeyPort {
 public:
  KeyPort(const device::KeyContext& key, platform::CodePage& code_page);

  // The answers to one message body, a call or a batch of calls, each at most
  // kMaxOutgoingMessage bytes. Never throws. Password and key texts in `body`
  // are wiped once answered.
  std::vector<std::string> AnswerMessage(std::string& body);

  // The same for a message known to hold one call, whose answer is one message.
  std::string Answer(std::string& body);

  Status last_error() const { return state_.last_error; }

 private:
  // Parses `body` into `message` and wipes it; false with the answer that
  // refuses it when it cannot be read.
  static bool Read(std::string& body, nlohmann::json& message, std::string& refused);
  std::string AnswerCall(nlohmann::json& message);
  std::vector<std::string> AnswerBatch(nlohmann::json& batch);

  methods::ObjectState state_;
  methods::MethodCaller caller_;
};

// The error answer for a message that never reached a port's parser.
std::string ErrorAnswer(std::string_view why);

// The same for a message of which only `head`, its start, was kept: with the
// id read there when one can be. `head` is wiped.
std::string ErrorAnswer(std::string_view why, std::string& head);

}  // namespace nptarvik6::bridge
