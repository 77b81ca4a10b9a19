/*
 * Gathers password halves for the commands and wipes the copies the tool makes of them. Secret and
 * SecretHalves wipe their text when destroyed. TakeHalves fills a SecretHalves from the first
 * source that has anything: the command line, a line of standard input, or environment variables
 * split on blanks. The count is checked only after a source is chosen, so a wrong number of halves
 * is an error rather than a reason to try the next source.
 */
#include "password.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <span>
#include <string_view>

#include "codec/secure_wipe.h"

namespace nptarvik6::keytool {

Secret::Secret(std::string from) : text(std::move(from)) {}

Secret::~Secret() { codec::SecureWipe(std::span<char>(text)); }

SecretHalves::~SecretHalves() { WipeAll(halves); }

void WipeAll(std::vector<std::string>& texts) {
  for (std::string& text : texts) codec::SecureWipe(std::span<char>(text));
}

namespace {

// Splits on blanks in place: a string stream would keep a copy of the secret
// that nobody wipes.
void SplitWords(std::string_view line, std::vector<std::string>& words) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  size_t start = line.find_first_not_of(kBlanks);
  while (start != std::string_view::npos) {
    // For the last word, find_first_of gives npos, and min turns it into the end of the line.
    const size_t end = std::min(line.find_first_of(kBlanks, start), line.size());
    words.emplace_back(line.substr(start, end - start));
    start = line.find_first_not_of(kBlanks, end);
  }
}

}  // namespace

bool TakeHalves(std::vector<std::string>& given, bool from_stdin,
                std::initializer_list<const char*> variables, size_t count,
                const std::string& sources, SecretHalves& taken, std::string& why) {
  // Halves left from an earlier call are wiped and dropped, so they never add to the count.
  WipeAll(taken.halves);
  taken.halves.clear();
  if (!given.empty()) {
    // Swapping moves the strings without copies and leaves `given` holding the just-cleared
    // vector, so it is empty afterwards.
    taken.halves.swap(given);
  } else if (from_stdin) {
    // The raw line is a Secret, so it is wiped when this branch ends.
    Secret line;
    std::getline(std::cin, line.text);
    SplitWords(line.text, taken.halves);
  } else {
    bool any = false;
    for (const char* name : variables) {
      const char* value = std::getenv(name);
      if (value == nullptr) continue;
      any = true;
      // Halves from every variable that is set are appended. For example, NPTARVIK6_PASSWORD="a b"
      // plus NPTARVIK6_NEW_PASSWORD="c d" give the four halves that setting a password needs.
      SplitWords(value, taken.halves);
    }
    if (!any) {
      why = "a password is needed: " + sources;
      return false;
    }
  }
  // For example, three words on standard input for a memory command fail with "expected 2 ... got
  // 3".
  if (taken.halves.size() != count) {
    why = "expected " + std::to_string(count) + " password halves from " + sources + ", got " +
          std::to_string(taken.halves.size());
    return false;
  }
  return true;
}

bool TakePassword(Request& request, SecretHalves& taken, std::string& why) {
  return TakeHalves(request.password, request.password_stdin, {kPasswordVariable}, 2,
                    "--password HALF1 HALF2, --password-stdin or "
                    "NPTARVIK6_PASSWORD=\"HALF1 HALF2\"",
                    taken, why);
}

}  // namespace nptarvik6::keytool
