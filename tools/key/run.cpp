/*
 * Runs one command line: the grammar parses the words into a Request, a key context is built, and
 * the matching command is called. The context comes from the bound system or, with --virtual, from
 * a virtual bus configured by --setup, paired with a FreeLock. A batch reads further lines from
 * standard input and runs each through RunWords with the outer context. Command words are wiped
 * once parsing ends, since they may hold password halves.
 */
#include "run.h"

#include <algorithm>
#include <iostream>
#include <span>

#include "codec/secure_wipe.h"
#include "commands.h"
#include "grammar.h"
#include "output.h"
#include "password.h"
#include "virtualkey/virtual_bus.h"
#include "virtualkey/virtual_setup.h"

namespace nptarvik6::keytool {

namespace {

// Splits a batch line into words; double quotes group words.
std::vector<std::string> Words(const std::string& line) {
  // Quotes toggle grouping and are dropped, and a pair of quotes alone still makes an empty word.
  // For example, `write --text "a b"` gives write, --text and `a b`.
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word.push_back(c);
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

int Batch(const CommandContext& context) {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::vector<std::string> words = Words(line);
    // The raw line is wiped right after splitting, since it may carry password halves.
    codec::SecureWipe(std::span<char>(line));
    // Blank lines and lines starting with # are skipped.
    if (words.empty() || words[0].starts_with('#')) continue;
    const int code = RunWords(&context, std::move(words), true);
    // The first nonzero code ends the batch and becomes its exit code.
    if (code != 0) return code;
  }
  return 0;
}

// The first parsed command wins. When none matches, the batch is run from standard input.
int Dispatch(const CommandContext& context, Grammar& grammar, Request& request) {
  const std::string usage = grammar.Usage();
  if (grammar.list->parsed()) return List(context);
  if (grammar.info->parsed()) return Info(context, request);
  if (grammar.value->parsed()) return Value(context, request);
  if (grammar.reset->parsed()) return Reset(context, request);
  if (grammar.read->parsed()) return Read(context, request, usage);
  // Set before Write runs, so that an empty --text can be told apart from no --text at all.
  request.text_given = grammar.write_text->count() > 0;
  if (grammar.write->parsed()) return Write(context, request, usage);
  if (grammar.set_read_password->parsed()) return SetPassword(context, request, false, usage);
  if (grammar.set_write_password->parsed()) return SetPassword(context, request, true, usage);
  if (grammar.set_cal->parsed()) return SetCal(context, request, usage);
  if (grammar.cal->parsed()) return Cal(context, request, usage);
  if (grammar.encrypt->parsed()) return Encrypt(context, request);
  if (grammar.decrypt->parsed()) return Decrypt(context, request, usage);
  return Batch(context);
}

}  // namespace

int RunWords(const CommandContext* context, std::vector<std::string> words, bool in_batch) {
  Request request;
  Grammar grammar(request);
  // A script that asked for JSON gets its usage errors in JSON too, so it is
  // looked for before parsing, which can stop anywhere.
  const auto options_end = std::find(words.begin(), words.end(), "--");
  // The search stops at "--", so a "--json" given as an argument after it does not count.
  const bool json_wanted = (context != nullptr && context->json) ||
                           std::find(words.begin(), options_end, "--json") != options_end;
  // CLI11 consumes a vector of arguments from its back, so the words are reversed first.
  std::reverse(words.begin(), words.end());
  try {
    grammar.app.parse(words);
  } catch (const CLI::CallForHelp& help) {
    return grammar.app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return grammar.app.exit(help);
  } catch (const CLI::ParseError& error) {
    // Words are wiped on a parse error as well, before the usage error is reported.
    WipeAll(words);
    return UsageError(json_wanted, error.what(), grammar.Usage());
  }
  WipeAll(words);
  if (in_batch) {
    // A batch line may not start another batch or a virtual bus; it always runs against the
    // batch's own context.
    if (request.virtual_bus || grammar.batch->parsed()) {
      return UsageError(json_wanted, "a batch line takes one command without --virtual or batch",
                        grammar.Usage());
    }
    // A line answers in JSON when either the line or the whole batch asked for it.
    const CommandContext line_context{context->system, request.json || context->json};
    return Dispatch(line_context, grammar, request);
  }
  if (request.virtual_bus) {
    virtualkey::VirtualBus bus;
    std::string why;
    if (!virtualkey::ApplySetup(request.setup, bus, why)) {
      return UsageError(json_wanted, "--setup: " + why, grammar.Usage());
    }
    FreeLock lock;
    // The virtual context pairs the bus and this lock with the system's code page, so text
    // conversion works as it does with a real key.
    const CommandContext virtual_context{{bus, lock, platform::BoundSystem().code_page},
                                         request.json};
    return Dispatch(virtual_context, grammar, request);
  }
  const CommandContext system_context{platform::BoundSystem(), request.json};
  return Dispatch(system_context, grammar, request);
}

}  // namespace nptarvik6::keytool
