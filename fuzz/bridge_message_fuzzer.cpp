// The native messaging host's reading of a port: a byte stream of framed JSON
// messages as the browser (or whatever starts the host) sends them, served by
// one key object on a virtual key. Every answer must be a JSON object with an
// "id", and an "error", a "LastError" or the hello, framed alone or with the
// other answers to a batch; each call that is a JSON object with a number as
// its "id" (however deep or odd the rest of it) must be answered with that id,
// alone or in a batch.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridge/native_host/key_port.h"
#include "bridge/native_host/message_framing.h"
#include "bridge/native_host/message_text.h"
#include "bridge/native_host/serve.h"
#include "finding.h"
#include "platform/linux/iconv_code_page.h"
#include "virtualkey/virtual_setup.h"

namespace {

using namespace nptarvik6;

using fuzz::Check;

class NoLock : public platform::DeviceLock {
 public:
  Handle Acquire() override { return kNoHandle; }
  void Release(Handle) override {}
};

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
using Json = nlohmann::json;

// The id a call's text must be answered with, null when none can be expected.
// Only the top level is kept, so deep messages cost nothing.
Json ExpectedId(std::string_view text) {
  const Json message = Json::parse(
      text, [](int depth, Json::parse_event_t, Json&) { return depth <= 1; }, false);
  if (message.is_object() && message.contains("id") && message["id"].is_number() &&
      std::isfinite(message["id"].get<double>())) {
    return message["id"];
  }
  return nullptr;
}

// The ids of the answers the messages read from `in` must get, in order: one
// for a call, one for each call of a batch the host can read.
std::vector<Json> ExpectedIds(std::FILE* in) {
  std::vector<Json> ids;
  std::string body;
  uint32_t length = 0;
  for (bridge::ReadOutcome outcome;
       (outcome = bridge::ReadMessage(in, body, length)) != bridge::ReadOutcome::kEnd;) {
    if (outcome == bridge::ReadOutcome::kTooLong) {
      ids.emplace_back();
      continue;
    }
    if (outcome != bridge::ReadOutcome::kMessage) {
      ids.emplace_back();
      break;  // the port ends here
    }
    bridge::ReplaceInvalidCharacters(body);
    if (bridge::OutlineMessage(body).nesting <= bridge::kMaxNesting) {
      const Json message = Json::parse(body, nullptr, false);
      const auto batch = message.is_object() ? message.find("batch") : message.end();
      if (batch != message.end() && batch->is_array()) {
        for (const Json& call : *batch) {
          ids.push_back(call.is_string() ? ExpectedId(call.get<std::string>()) : Json(nullptr));
        }
        continue;
      }
      if (batch != message.end()) {
        ids.emplace_back();
        continue;
      }
    }
    ids.push_back(ExpectedId(body));
  }
  return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static platform::IconvCodePage code_page(1252);
  static NoLock lock;
  virtualkey::VirtualBus bus;
  std::string error;
  Check(virtualkey::ApplySetup("key", bus, error), "setup");
  bridge::KeyPort port({bus, lock}, code_page);

  File in(std::tmpfile(), std::fclose), out(std::tmpfile(), std::fclose);
  Check(in && out, "no temporary files");
  std::fwrite(data, 1, size, in.get());
  std::rewind(in.get());
  const int status = bridge::Serve(in.get(), out.get(), port);
  Check(status == 0 || status == 1, "Serve's status");
  // The port read nothing past the input's end.
  Check(std::ftell(in.get()) == static_cast<long>(size), "the input was not read to its end");

  std::rewind(in.get());
  const std::vector<Json> ids = ExpectedIds(in.get());
  std::rewind(out.get());
  std::string body;
  uint32_t length = 0;
  size_t answers = 0;
  while (bridge::ReadMessage(out.get(), body, length) == bridge::ReadOutcome::kMessage) {
    const auto message = Json::parse(body, nullptr, false);
    Check(message.is_object(), "an answer that is not a JSON object");
    // The answers to a batch's calls come together, at least two a message.
    const bool batch = message.contains("batch");
    Check(!batch ||
              (message.size() == 1 && message["batch"].is_array() && message["batch"].size() >= 2),
          "a malformed batch of answers");
    for (const Json& answer : batch ? message["batch"] : Json::array({message})) {
      Check(answer.is_object(), "an answer that is not a JSON object");
      Check(answer.contains("id") && (answer["id"].is_null() || answer["id"].is_number()),
            "an answer without a usable id");
      Check(answer.contains("error") || answer.contains("LastError") ||
                (answer.contains("hello") && answer.contains("version")),
            "an empty answer");
      Check(answers < ids.size(), "more answers than calls");
      Check(ids[answers].is_null() || answer["id"] == ids[answers], "an answer without its id");
      ++answers;
    }
  }
  Check(answers == ids.size(), "a call without an answer");
  Check(std::feof(out.get()) && length == 0, "a malformed answer frame");
  Check(bus.OpenHandles() == 0, "a key handle stayed open");
  return 0;
}
