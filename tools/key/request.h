// What one command line asked for, filled in by the grammar and read by the
// commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "virtualkey/virtual_setup.h"

namespace nptarvik6::keytool {

// What the command line asked for.
struct Request {
  bool virtual_bus = false;
  std::string setup{virtualkey::kDefaultSetup};
  bool json = false;
  // Key selection.
  std::optional<int32_t> key_index;
  std::string path;
  // Arguments.
  bool second = false;
  bool newer = false;
  bool text = false;
  bool yes = false;
  bool password_stdin = false;
  bool text_given = false;
  int64_t value = 0;
  int32_t address = 0;
  int32_t length = 0;
  std::string out;
  std::string hex;
  std::string text_argument;
  std::string file;
  std::string key_text;
  std::string block_text;
  std::vector<std::string> password;
  std::vector<std::string> passwords;  // write first, write second, new first, new second
};

}  // namespace nptarvik6::keytool
