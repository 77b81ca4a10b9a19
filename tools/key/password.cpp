#include "password.h"

#include <cstdlib>
#include <iostream>
#include <span>
#include <sstream>

#include "codec/secure_wipe.h"

namespace nptarvik6::keytool {

Secret::Secret(std::string from) : text(std::move(from)) {}

Secret::~Secret() { codec::SecureWipe(std::span<char>(text)); }

void WipeAll(std::vector<std::string>& texts) {
  for (std::string& text : texts) codec::SecureWipe(std::span<char>(text));
}

bool TakePassword(Request& request, Secret& first, Secret& second, std::string& why) {
  std::vector<std::string> halves;
  if (!request.password.empty()) {
    halves.swap(request.password);
  } else {
    Secret line;
    if (request.password_stdin) {
      std::getline(std::cin, line.text);
    } else if (const char* variable = std::getenv("NPTARVIK6_PASSWORD")) {
      line.text = variable;
    } else {
      why =
          "a password is needed: --password HALF1 HALF2, --password-stdin or "
          "NPTARVIK6_PASSWORD=\"HALF1 HALF2\"";
      return false;
    }
    std::istringstream words(line.text);
    std::string word;
    while (words >> word) halves.push_back(word);
    codec::SecureWipe(std::span<char>(word));
  }
  const bool ok = halves.size() == 2;
  if (ok) {
    first.text = halves[0];
    second.text = halves[1];
  } else {
    why = "the password is two hex halves";
  }
  WipeAll(halves);
  return ok;
}

}  // namespace nptarvik6::keytool
