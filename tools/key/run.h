// Runs command lines: one from the process's arguments, or many from a batch
// on one bus.
#pragma once

#include <string>
#include <vector>

#include "command_context.h"

namespace nptarvik6::keytool {

// Parses one command line (without the program name) and runs it; `context`
// is the batch's own when given, otherwise one is set up from the options.
int RunWords(const CommandContext* context, std::vector<std::string> words, bool in_batch);

}  // namespace nptarvik6::keytool
