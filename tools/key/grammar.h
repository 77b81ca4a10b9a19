// The command line's grammar: every command with its options and help.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "request.h"

namespace nptarvik6::keytool {

// The command line's grammar, filled into `request`.
struct Grammar {
  CLI::App app{"nptarvik6-key: see, check and provision keys", "nptarvik6-key"};
  CLI::App* list = nullptr;
  CLI::App* info = nullptr;
  CLI::App* value = nullptr;
  CLI::App* reset = nullptr;
  CLI::App* read = nullptr;
  CLI::App* write = nullptr;
  CLI::App* set_read_password = nullptr;
  CLI::App* set_write_password = nullptr;
  CLI::App* set_cal = nullptr;
  CLI::App* cal = nullptr;
  CLI::App* encrypt = nullptr;
  CLI::App* decrypt = nullptr;
  CLI::App* batch = nullptr;
  CLI::Option* write_text = nullptr;

  explicit Grammar(Request& request);

  // The help of the deepest command that was named.
  std::string Usage() const;

 private:
  // A command on one key, chosen by --key or --path.
  CLI::App* KeyCommand(const char* name, const char* what, Request& request);
  // --password HALF1 HALF2 or --password-stdin, for commands behind a password.
  static void PasswordOptions(CLI::App* command, Request& request);
};

}  // namespace nptarvik6::keytool
