// The tool's commands, one function each: they run one key operation (or
// decrypt in software), print the answer and return the exit code. `usage` is
// the command's help, shown with a usage error.
#pragma once

#include <string>

#include "command_context.h"
#include "request.h"

namespace nptarvik6::keytool {

// Queries and values: query_commands.cpp.
int List(const CommandContext& context);
int Info(const CommandContext& context, const Request& request);
int Value(const CommandContext& context, const Request& request);
int Reset(const CommandContext& context, const Request& request);

// Key memory: memory_commands.cpp.
int Read(const CommandContext& context, Request& request, const std::string& usage);
int Write(const CommandContext& context, Request& request, const std::string& usage);

// Password changes: password_commands.cpp.
int SetPassword(const CommandContext& context, Request& request, bool write,
                const std::string& usage);

// Calculation and encryption: calculation_commands.cpp.
int SetCal(const CommandContext& context, const Request& request, const std::string& usage);
int Cal(const CommandContext& context, const Request& request, const std::string& usage);
int Encrypt(const CommandContext& context, const Request& request);
int Decrypt(const CommandContext& context, const Request& request, const std::string& usage);

}  // namespace nptarvik6::keytool
