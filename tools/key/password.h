// Passwords and other secrets the tool holds: where they come from and how
// they are wiped.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "request.h"

namespace nptarvik6::keytool {

// A text that may hold a secret; wiped when it goes.
struct Secret {
  std::string text;
  Secret() = default;
  explicit Secret(std::string from);
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret();
};

// Password halves; every one wiped when they go.
struct SecretHalves {
  std::vector<std::string> halves;
  SecretHalves() = default;
  SecretHalves(const SecretHalves&) = delete;
  SecretHalves& operator=(const SecretHalves&) = delete;
  ~SecretHalves();
};

// Wipes every text, keeping the vector's size.
void WipeAll(std::vector<std::string>& texts);

// Environment variables that hold password halves, blank-separated.
constexpr const char* kPasswordVariable = "NPTARVIK6_PASSWORD";
constexpr const char* kNewPasswordVariable = "NPTARVIK6_NEW_PASSWORD";

// Takes `count` password halves from the first source that has any: the
// command line (`given`, emptied), one line of standard input when
// `from_stdin`, or the environment `variables` read one after the other.
// False with `why` when none is given or the count is wrong; `sources` names
// them for that message.
bool TakeHalves(std::vector<std::string>& given, bool from_stdin,
                std::initializer_list<const char*> variables, size_t count,
                const std::string& sources, SecretHalves& taken, std::string& why);

// The two halves of the password behind a memory command.
bool TakePassword(Request& request, SecretHalves& taken, std::string& why);

}  // namespace nptarvik6::keytool
