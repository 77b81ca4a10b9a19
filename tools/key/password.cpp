#include "password.h"

#include <cstdlib>
#include <iostream>
#include <span>
#include <sstream>

#include "codec/secure_wipe.h"

namespace nptarvik6::keytool {

Secret::Secret(std::string from) : text(std::move(from)) {}

Secret::~Secret() { codec::SecureWipe(std::span<char>(text)); }

SecretHalves::~SecretHalves() { WipeAll(halves); }

void WipeAll(std::vector<std::string>& texts) {
  for (std::string& text : texts) codec::SecureWipe(std::span<char>(text));
}

namespace {

void SplitWords(const std::string& line, std::vector<std::string>& words) {
  std::istringstream stream(line);
  Secret word;
  while (stream >> word.text) words.push_back(word.text);
}

}  // namespace

bool TakeHalves(std::vector<std::string>& given, bool from_stdin,
                std::initializer_list<const char*> variables, size_t count,
                const std::string& sources, SecretHalves& taken, std::string& why) {
  WipeAll(taken.halves);
  taken.halves.clear();
  if (!given.empty()) {
    taken.halves.swap(given);
  } else if (from_stdin) {
    Secret line;
    std::getline(std::cin, line.text);
    SplitWords(line.text, taken.halves);
  } else {
    bool any = false;
    for (const char* name : variables) {
      const char* value = std::getenv(name);
      if (value == nullptr) continue;
      any = true;
      SplitWords(value, taken.halves);
    }
    if (!any) {
      why = "a password is needed: " + sources;
      return false;
    }
  }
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
