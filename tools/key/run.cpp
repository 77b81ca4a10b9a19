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

int Batch(const Session& session) {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::vector<std::string> words = Words(line);
    codec::SecureWipe(std::span<char>(line));
    if (words.empty() || words[0].starts_with('#')) continue;
    const int code = RunWords(&session, std::move(words), true);
    if (code != 0) return code;
  }
  return 0;
}

int Dispatch(const Session& session, Grammar& grammar, Request& request) {
  const std::string usage = grammar.Usage();
  if (grammar.list->parsed()) return List(session);
  if (grammar.info->parsed()) return Info(session, request);
  if (grammar.value->parsed()) return Value(session, request);
  if (grammar.reset->parsed()) return Reset(session, request);
  if (grammar.read->parsed()) return Read(session, request, usage);
  request.text_given = grammar.write_text->count() > 0;
  if (grammar.write->parsed()) return Write(session, request, usage);
  if (grammar.set_read_password->parsed()) return SetPassword(session, request, false, usage);
  if (grammar.set_write_password->parsed()) return SetPassword(session, request, true, usage);
  if (grammar.set_cal->parsed()) return SetCal(session, request, usage);
  if (grammar.cal->parsed()) return Cal(session, request, usage);
  if (grammar.encrypt->parsed()) return Encrypt(session, request);
  if (grammar.decrypt->parsed()) return Decrypt(session, request, usage);
  return Batch(session);
}

}  // namespace

int RunWords(const Session* session, std::vector<std::string> words, bool in_batch) {
  Request request;
  Grammar grammar(request);
  // A script that asked for JSON gets its usage errors in JSON too, so it is
  // looked for before parsing, which can stop anywhere.
  const auto options_end = std::find(words.begin(), words.end(), "--");
  const bool json_wanted = (session != nullptr && session->json) ||
                           std::find(words.begin(), options_end, "--json") != options_end;
  std::reverse(words.begin(), words.end());
  try {
    grammar.app.parse(words);
  } catch (const CLI::CallForHelp& help) {
    return grammar.app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return grammar.app.exit(help);
  } catch (const CLI::ParseError& error) {
    WipeAll(words);
    return UsageError(json_wanted, error.what(), grammar.Usage());
  }
  WipeAll(words);
  if (in_batch) {
    if (request.virtual_bus || grammar.batch->parsed()) {
      return UsageError(json_wanted, "a batch line takes one command without --virtual or batch",
                        grammar.Usage());
    }
    const Session line_session{session->bus, session->lock, session->code_page,
                               request.json || session->json};
    return Dispatch(line_session, grammar, request);
  }
  if (request.virtual_bus) {
    virtualkey::VirtualBus bus;
    std::string why;
    if (!virtualkey::ApplySetup(request.setup, bus, why)) {
      return UsageError(json_wanted, "--setup: " + why, grammar.Usage());
    }
    FreeLock lock;
    const Session virtual_session{bus, lock, SystemCodePage(), request.json};
    return Dispatch(virtual_session, grammar, request);
  }
  const Session platform_session = PlatformSession(request.json);
  return Dispatch(platform_session, grammar, request);
}

}  // namespace nptarvik6::keytool
