// The tool's commands, one function each: they run one key operation (or
// decrypt in software), print the answer and return the exit code. `usage` is
// the command's help, shown with a usage error.
#pragma once

#include <string>

#include "request.h"
#include "session.h"

namespace nptarvik6::keytool {

// Queries and values: query_commands.cpp.
int List(const Session& session);
int Info(const Session& session, const Request& request);
int Value(const Session& session, const Request& request);
int Reset(const Session& session, const Request& request);

// Key memory: memory_commands.cpp.
int Read(const Session& session, Request& request, const std::string& usage);
int Write(const Session& session, Request& request, const std::string& usage);

// Password changes: password_commands.cpp.
int SetPassword(const Session& session, Request& request, bool write, const std::string& usage);

// Calculation and encryption: calculation_commands.cpp.
int SetCal(const Session& session, const Request& request, const std::string& usage);
int Cal(const Session& session, const Request& request, const std::string& usage);
int Encrypt(const Session& session, const Request& request);
int Decrypt(const Session& session, const Request& request, const std::string& usage);

}  // namespace nptarvik6::keytool
