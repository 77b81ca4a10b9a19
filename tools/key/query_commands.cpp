// list, info, value and reset: the commands that ask the key about itself or
// have it compute a value, needing no password.
#include <iostream>
#include <string>
#include <string_view>

#include "commands.h"
#include "device/key_operations.h"
#include "output.h"

namespace nptarvik6::keytool {

namespace {

// An upper bound on the indexes tried; the scan usually ends earlier, at the first index FindPort
// rejects.
constexpr int32_t kMaxListedKeys = 128;

struct KeyDescription {
  int32_t version = 0;
  int32_t extended = 0;
  uint32_t id_first = 0;
  uint32_t id_second = 0;
};

// Runs three queries in order and stops at the first failure. The description may then be only
// partly filled, and callers ignore it.
Status Describe(const CommandContext& context, std::string_view path, KeyDescription& key) {
  Status status = device::GetVersion(context.key(), key.version, path);
  if (status == kStatusOk) status = device::GetVersionEx(context.key(), key.extended, path);
  if (status == kStatusOk) status = device::GetID(context.key(), key.id_first, key.id_second, path);
  return status;
}

Json DescriptionJson(const KeyDescription& key) {
  Json answer;
  answer["version"] = key.version;
  answer["extended_version"] = key.extended;
  // The ID is shown as two eight-digit hex words.
  answer["id"] = Json::array({Word(key.id_first), Word(key.id_second)});
  return answer;
}

std::string DescriptionText(const KeyDescription& key) {
  return "version " + std::to_string(key.version) + ", extended version " +
         std::to_string(key.extended) + ", ID " + Word(key.id_first) + " " + Word(key.id_second);
}

}  // namespace

int List(const CommandContext& context) {
  Json keys = Json::array();
  std::string human;
  for (int32_t index = 0; index < kMaxListedKeys; ++index) {
    platform::KeyPath found{};
    // The first index without a key ends the scan; later indexes are not tried.
    if (device::FindPort(context.key(), index, found) != kStatusOk) break;
    const std::string path(platform::PathText(found));
    KeyDescription key;
    const Status status = Describe(context, path, key);
    // One key that cannot be described fails the whole list, with its path named in the failed
    // command.
    if (status != kStatusOk) return Fail(context, "list (" + path + ")", status);
    Json entry;
    entry["index"] = index;
    entry["path"] = path;
    entry.update(DescriptionJson(key));
    keys.push_back(std::move(entry));
    human += std::to_string(index) + "  " + path + "  " + DescriptionText(key) + '\n';
  }
  // With no key found, the exit code is kExitNoKey, the same number as a usage error. JSON mode
  // still answers on standard output, with ok false.
  if (keys.empty()) {
    if (context.json) {
      Print(context, Json{{"ok", false}, {"keys", keys}, {"message", "no key attached"}}, {});
    } else {
      std::cerr << "nptarvik6-key: no key attached\n";
    }
    return kExitNoKey;
  }
  Print(context, Json{{"ok", true}, {"keys", keys}}, human);
  return 0;
}

int Info(const CommandContext& context, const Request& request) {
  std::string path;
  Status status = SelectPath(context, request, path);
  KeyDescription key;
  if (status == kStatusOk) status = Describe(context, path, key);
  if (status != kStatusOk) return Fail(context, "info", status);
  Json answer{{"ok", true}, {"path", path}};
  answer.update(DescriptionJson(key));
  // An empty path prints the description alone.
  Print(context, answer, (path.empty() ? "" : path + "  ") + DescriptionText(key) + '\n');
  return 0;
}

int Value(const CommandContext& context, const Request& request) {
  std::string path;
  Status status = SelectPath(context, request, path);
  // Only the low 32 bits of the value reach the key; for example, 4294967297 becomes 1.
  const auto value = static_cast<uint32_t>(request.value);
  uint32_t answer = 0;
  if (status == kStatusOk) {
    // --second and --newer together pick one of four operations.
    const auto operation = request.second
                               ? (request.newer ? device::sWrite_2Ex_New : device::sWrite_2Ex)
                               : (request.newer ? device::sWriteEx_New : device::sWriteEx);
    status = operation(context.key(), value, answer, path);
  }
  if (status != kStatusOk) return Fail(context, "value", status);
  // The same 32 bits are shown as hex and as signed decimal; for example, FFFFFFFF is -1.
  const auto signed_answer = static_cast<int32_t>(answer);
  Print(context,
        Json{{"ok", true}, {"value", value}, {"hex", Word(answer)}, {"decimal", signed_answer}},
        Word(answer) + "  " + std::to_string(signed_answer) + '\n');
  return 0;
}

int Reset(const CommandContext& context, const Request& request) {
  std::string path;
  Status status = SelectPath(context, request, path);
  if (status == kStatusOk) status = device::ReSet(context.key(), path);
  if (status != kStatusOk) return Fail(context, "reset", status);
  Print(context, Json{{"ok", true}}, "key reset\n");
  return 0;
}

}  // namespace nptarvik6::keytool
