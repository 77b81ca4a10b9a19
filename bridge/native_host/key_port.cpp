#include "bridge/native_host/key_port.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "bridge/native_host/message_framing.h"
#include "bridge/native_host/message_text.h"
#include "codec/secure_wipe.h"
#include "methods/method_call.h"

namespace nptarvik6::bridge {
namespace {

using Json = nlohmann::json;
using Reply = nlohmann::ordered_json;

std::string Dump(const Reply& answer) {
  // The method layer's texts are valid UTF-8; replacing keeps a bad byte
  // from ever turning an answer into an exception.
  return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Reply Error(const Json& id, std::string why) {
  Reply answer;
  answer["id"] = id.is_number() ? id : Json(nullptr);
  answer["error"] = std::move(why);
  return answer;
}

// A JSON argument as the script value it stands for; nullopt with `why` when
// a tagged value is malformed.
std::optional<NPVariant> ToVariant(const Json& argument, std::string& why) {
  NPVariant value{};
  switch (argument.type()) {
    case Json::value_t::null:
      value.type = NPVariantType_Null;
      return value;
    case Json::value_t::boolean:
      value.type = NPVariantType_Bool;
      value.value.boolValue = argument.get<bool>();
      return value;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return methods::DoubleValue(argument.get<double>());
    case Json::value_t::string:
      return methods::BorrowedString(argument.get_ref<const std::string&>());
    case Json::value_t::object:
      if (argument.size() == 1 && argument.contains("undefined")) {
        value.type = NPVariantType_Void;
        return value;
      }
      if (argument.size() == 1 && argument.contains("number")) {
        const Json& number = argument["number"];
        constexpr double kInfinity = std::numeric_limits<double>::infinity();
        if (number == "NaN") return methods::DoubleValue(std::numeric_limits<double>::quiet_NaN());
        if (number == "Infinity") return methods::DoubleValue(kInfinity);
        if (number == "-Infinity") return methods::DoubleValue(-kInfinity);
        if (number == "-0") return methods::DoubleValue(-0.0);
        why = "a tagged number must be \"NaN\", \"Infinity\", \"-Infinity\" or \"-0\"";
        return std::nullopt;
      }
      [[fallthrough]];
    default:
      // A script object: the methods read it as the number 0 and refuse it as
      // a text, and never look inside it.
      value.type = NPVariantType_Object;
      value.value.objectValue = nullptr;
      return value;
  }
}

// The result of a method as JSON; false for undefined (no "result" member).
bool ToJson(const NPVariant& result, Json& json) {
  switch (result.type) {
    case NPVariantType_Null:
      json = nullptr;
      return true;
    case NPVariantType_Bool:
      json = result.value.boolValue;
      return true;
    case NPVariantType_Int32:
      json = result.value.intValue;
      return true;
    case NPVariantType_Double:
      json = result.value.doubleValue;
      return true;
    case NPVariantType_String:
      json =
          std::string(result.value.stringValue.UTF8Characters, result.value.stringValue.UTF8Length);
      return true;
    default:
      return false;
  }
}

// Passwords and calculation keys travel as texts: wipe every text argument.
void WipeTexts(Json& arguments) {
  for (Json& argument : arguments) {
    if (argument.is_string()) {
      auto& text = argument.get_ref<std::string&>();
      codec::SecureWipe(std::span<char>(text));
    }
  }
}

// The number a message's top-level "id" member holds as far as the outline
// could read it; null when it cannot be read.
Json ReadableId(const MessageOutline& outline) {
  if (outline.id.empty()) return nullptr;
  Json number = Json::parse(outline.id, nullptr, /*allow_exceptions=*/false);
  return number.is_number() ? number : Json(nullptr);
}

// The page keeps a copy of the object's two buffers and changes it without a
// round trip; its writes come with its next call as
// "buffers": {"data": [at, [byte, ...]], "block": [at, [byte, ...]]} and are
// made before the call runs. All of them are checked before any is made.
struct BufferWrite {
  std::span<uint8_t> buffer;
  size_t at = 0;
  std::vector<uint8_t> bytes;
};

bool ReadBufferWrite(const Json& write, std::span<uint8_t> buffer, BufferWrite& out,
                     std::string& why) {
  if (!write.is_array() || write.size() != 2 || !write[0].is_number_unsigned() ||
      !write[1].is_array()) {
    why = "a buffer write must be [at, [byte, ...]]";
    return false;
  }
  const auto at = write[0].get<uint64_t>();
  if (at > buffer.size() || write[1].size() > buffer.size() - at) {
    why = "a buffer write runs past the buffer's " + std::to_string(buffer.size()) + " bytes";
    return false;
  }
  out.buffer = buffer;
  out.at = static_cast<size_t>(at);
  out.bytes.reserve(write[1].size());
  for (const Json& byte : write[1]) {
    if (!byte.is_number_unsigned() || byte.get<uint64_t>() > 0xFF) {
      why = "a buffer write holds a value that is not a byte";
      return false;
    }
    out.bytes.push_back(static_cast<uint8_t>(byte.get<uint64_t>()));
  }
  return true;
}

bool ApplyBufferWrites(const Json& message, methods::ObjectState& state, std::string& why) {
  const auto buffers = message.find("buffers");
  if (buffers == message.end()) return true;
  if (!buffers->is_object()) {
    why = "\"buffers\" must be an object";
    return false;
  }
  std::vector<BufferWrite> writes;
  for (const auto& [name, buffer] :
       {std::pair<const char*, std::span<uint8_t>>{"data", state.data_buffer},
        std::pair<const char*, std::span<uint8_t>>{"block", state.block_buffer}}) {
    const auto write = buffers->find(name);
    if (write == buffers->end()) continue;
    if (!ReadBufferWrite(*write, buffer, writes.emplace_back(), why)) return false;
  }
  for (const BufferWrite& write : writes) {
    std::copy(write.bytes.begin(), write.bytes.end(), write.buffer.begin() + write.at);
  }
  return true;
}

// The bytes a call changed in a buffer, as [at, [byte, ...]] from the first
// changed byte to the last, so that the page's copy follows.
template <size_t kSize>
void ReportChange(Reply& answer, const char* name, const std::array<uint8_t, kSize>& before,
                  const std::array<uint8_t, kSize>& after) {
  size_t first = 0;
  while (first < kSize && before[first] == after[first]) ++first;
  if (first == kSize) return;
  size_t end = kSize;
  while (before[end - 1] == after[end - 1]) --end;
  Reply bytes = Reply::array();
  for (size_t i = first; i < end; ++i) bytes.push_back(after[i]);
  answer[name] = Reply::array({first, std::move(bytes)});
}

}  // namespace

KeyPort::KeyPort(const device::KeyContext& key, platform::CodePage& code_page)
    : caller_(key, code_page) {}

std::string ErrorAnswer(std::string_view why) {
  return Dump(Error(Json(nullptr), std::string(why)));
}

std::string ErrorAnswer(std::string_view why, std::string& head) {
  const Json id = ReadableId(OutlineMessage(head));
  codec::SecureWipe(std::span<char>(head));
  return Dump(Error(id, std::string(why)));
}

bool KeyPort::Read(std::string& body, Json& message, std::string& refused) {
  // The id to answer with, as soon as it is known: even a message that cannot
  // be parsed, or a failed allocation, gets an answer its call can be matched to.
  Json id;
  try {
    ReplaceInvalidCharacters(body);
    const MessageOutline outline = OutlineMessage(body);
    id = ReadableId(outline);
    if (outline.nesting > kMaxNesting) {
      codec::SecureWipe(std::span<char>(body));
      refused =
          Dump(Error(id, "the message nests arrays and objects " + std::to_string(outline.nesting) +
                             " deep, over the limit of " + std::to_string(kMaxNesting)));
      return false;
    }
    message = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    codec::SecureWipe(std::span<char>(body));
    if (!message.is_discarded()) return true;
    refused = Dump(Error(id, "the message is not valid JSON"));
  } catch (const std::exception& failure) {
    codec::SecureWipe(std::span<char>(body));
    refused = Dump(Error(id, std::string("the host could not answer: ") + failure.what()));
  }
  return false;
}

std::string KeyPort::Answer(std::string& body) {
  Json message;
  std::string refused;
  if (!Read(body, message, refused)) return refused;
  return AnswerCall(message);
}

std::vector<std::string> KeyPort::AnswerMessage(std::string& body) {
  Json message;
  std::string refused;
  if (!Read(body, message, refused)) return {std::move(refused)};
  const auto batch = message.is_object() ? message.find("batch") : message.end();
  if (batch == message.end()) return {AnswerCall(message)};
  return AnswerBatch(*batch);
}

std::vector<std::string> KeyPort::AnswerBatch(Json& batch) {
  std::vector<std::string> messages;
  try {
    if (!batch.is_array()) {
      return {ErrorAnswer("\"batch\" must be a list of calls, each as its JSON text")};
    }
    // Answers go out together, as few messages as the browser's limit allows;
    // an answer that fills a message on its own goes out as it is.
    constexpr std::string_view kOpen = "{\"batch\":[", kClose = "]}";
    std::string group;
    size_t grouped = 0;
    std::string first;
    const auto send_group = [&] {
      if (grouped == 1) messages.push_back(std::move(first));
      if (grouped > 1) messages.push_back(std::move(group.append(kClose)));
      group.clear();
      first.clear();
      grouped = 0;
    };
    for (Json& call : batch) {
      std::string answer;
      if (call.is_string()) {
        answer = Answer(call.get_ref<std::string&>());
      } else {
        WipeTexts(call);
        answer = ErrorAnswer("a batch holds each call as its JSON text");
      }
      if (grouped > 0 && group.size() + 1 + answer.size() + kClose.size() > kMaxOutgoingMessage) {
        send_group();
      }
      group.append(grouped == 0 ? kOpen : ",").append(answer);
      if (grouped == 0) first = std::move(answer);
      ++grouped;
    }
    send_group();
  } catch (const std::exception& failure) {
    WipeTexts(batch);
    messages.push_back(ErrorAnswer(std::string("the host could not answer: ") + failure.what()));
  }
  return messages;
}

std::string KeyPort::AnswerCall(Json& message) {
  Json id;
  try {
    if (!message.is_object()) return ErrorAnswer("a message must be a JSON object");
    const auto id_member = message.find("id");
    if (id_member == message.end() || !id_member->is_number()) {
      return ErrorAnswer("\"id\" must be a number");
    }
    id = *id_member;
    if (message.contains("hello") && !message.contains("call")) {
      // The extension's first message on a new port: proves the host started.
      Reply hello;
      hello["id"] = id;
      hello["hello"] = "nptarvik6-bridge";
      hello["version"] = kHostVersion;
      return Dump(hello);
    }
    const auto call = message.find("call");
    if (call == message.end() || !call->is_string()) {
      return Dump(Error(id, "\"call\" must name a method"));
    }
    const std::string& name = call->get_ref<const std::string&>();
    const methods::MethodEntry* method = methods::FindMethod(name);
    if (method == nullptr) return Dump(Error(id, "unknown method \"" + name + "\""));
    // The arguments are used where they are, never copied: the method reads
    // their texts in place, and they are wiped there.
    Json no_arguments = Json::array();
    const auto args = message.find("args");
    Json& arguments = args != message.end() ? *args : no_arguments;
    if (!arguments.is_array()) return Dump(Error(id, "\"args\" must be an array"));

    std::vector<NPVariant> variants;
    variants.reserve(arguments.size());
    for (size_t i = 0; i < arguments.size(); ++i) {
      std::string why;
      const auto variant = ToVariant(arguments[i], why);
      if (!variant) {
        WipeTexts(arguments);
        return Dump(Error(id, "argument " + std::to_string(i) + ": " + why));
      }
      variants.push_back(*variant);
    }

    std::string why;
    if (!ApplyBufferWrites(message, state_, why)) {
      WipeTexts(arguments);
      return Dump(Error(id, why));
    }
    const methods::ObjectState before = state_;
    const methods::MethodResult result = caller_.Call(method->wrapper, state_, variants);
    WipeTexts(arguments);

    Reply answer;
    answer["id"] = id;
    Json value;
    if (ToJson(result.variant(), value)) answer["result"] = std::move(value);
    answer["LastError"] = state_.last_error;
    ReportChange(answer, "data", before.data_buffer, state_.data_buffer);
    ReportChange(answer, "block", before.block_buffer, state_.block_buffer);
    std::string text = Dump(answer);
    if (text.size() > kMaxOutgoingMessage) {
      codec::SecureWipe(std::span<char>(text));
      Reply too_large = Error(id, "the result is over the browser's limit of " +
                                      std::to_string(kMaxOutgoingMessage) + " bytes");
      too_large["LastError"] = state_.last_error;
      return Dump(too_large);
    }
    return text;
  } catch (const std::exception& failure) {
    // Only allocation can fail here; the object's state is as the method left it.
    if (const auto args = message.find("args"); args != message.end()) WipeTexts(*args);
    return Dump(Error(id, std::string("the host could not answer: ") + failure.what()));
  }
}

}  // namespace nptarvik6::bridge
