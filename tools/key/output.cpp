/*
 * Formats everything the tool prints. With --json, each answer is one JSON line on standard
 * output; otherwise it is human text. Failures and usage errors are reported through the same
 * paths and also set the exit code. Fail turns a status into its name and meaning. Hex, Word and
 * Dump render key bytes and words for both forms.
 */
#include "output.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "codec/hex.h"

namespace nptarvik6::keytool {

void Print(const CommandContext& context, const Json& answer, const std::string& human) {
  if (context.json) {
    // The replace error handler keeps invalid UTF-8, such as text read from a key, from throwing
    // while the answer is dumped.
    std::cout << answer.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
  } else if (!human.empty()) {
    std::cout << human;
  }
}

int Fail(const CommandContext& context, std::string_view what, Status status) {
  const StatusInfo info = DescribeStatus(status);
  if (context.json) {
    Json answer;
    answer["ok"] = false;
    answer["command"] = what;
    answer["status"] = status;
    answer["name"] = info.name;
    answer["meaning"] = info.meaning;
    // A JSON failure goes to standard output like any answer, so a script reading that stream sees
    // it; the human form goes to standard error.
    Print(context, answer, {});
  } else {
    std::cerr << "nptarvik6-key: " << what << " failed: status " << status << " " << info.name
              << ": " << info.meaning << '\n';
  }
  return kExitFailed;
}

int UsageError(bool json, const std::string& why, const std::string& usage) {
  if (json) {
    Json answer;
    answer["ok"] = false;
    answer["usage_error"] = why;
    // The usage text goes to standard error even in JSON mode, so standard output stays a single
    // JSON line.
    std::cout << answer.dump() << '\n';
  }
  std::cerr << "nptarvik6-key: " << why << "\n\n" << usage;
  return kExitUsage;
}

std::string Hex(std::span<const uint8_t> bytes) {
  // Two digits per byte plus one spare character, which is dropped afterwards.
  std::string text(2 * bytes.size() + 1, '\0');
  codec::BytesToHex(bytes, std::span<char>(text));
  text.pop_back();
  return text;
}

std::string Word(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

std::string Dump(std::span<const uint8_t> bytes, int32_t address) {
  std::ostringstream out;
  for (size_t offset = 0; offset < bytes.size(); offset += 16) {
    char head[16];
    // Each line starts with `address + offset` as at least four hex digits, stepping by 16.
    std::snprintf(head, sizeof head, "%04X:", static_cast<unsigned>(address + offset));
    out << head;
    for (size_t i = offset; i < std::min(bytes.size(), offset + 16); ++i) {
      char byte[4];
      std::snprintf(byte, sizeof byte, " %02X", bytes[i]);
      out << byte;
    }
    out << '\n';
  }
  return out.str();
}

}  // namespace nptarvik6::keytool
