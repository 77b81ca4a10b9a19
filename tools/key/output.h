// How the tool answers: text or JSON on standard output, failures with the
// status's name and meaning, usage errors, and the exit codes for each.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "command_context.h"
#include "device/status.h"

namespace nptarvik6::keytool {

using Json = nlohmann::ordered_json;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoKey = 2;

// Prints `answer` as one JSON line with --json, otherwise `human` as it is.
void Print(const CommandContext& context, const Json& answer, const std::string& human);

// Reports a failed key operation; returns kExitFailed.
int Fail(const CommandContext& context, std::string_view what, Status status);

// Reports a command line the tool cannot run, with the usage on standard
// error (and a JSON answer on standard output with `json`); returns kExitUsage.
int UsageError(bool json, const std::string& why, const std::string& usage);

// Bytes as upper-case hex digits, no blanks.
std::string Hex(std::span<const uint8_t> bytes);

// A 32-bit word as eight hex digits.
std::string Word(uint32_t value);

// A hex dump: 16 bytes a line, each line starting with its key address.
std::string Dump(std::span<const uint8_t> bytes, int32_t address);

}  // namespace nptarvik6::keytool
