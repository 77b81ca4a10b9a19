// The page runner's command line.
#pragma once

#include <optional>
#include <string>

namespace nptarvik6::page_runner {

struct Options {
  std::string page;
  std::string plugin;                // empty: nptarvik6-virtual.so beside the runner
  std::optional<std::string> setup;  // empty optional: the plug-in's own default devices
  std::string element = "log";
  bool element_given = false;
  std::string screenshot;
  int timeout_seconds = 30;
  std::string locale;   // empty: the environment's
  std::string display;  // empty: a private Xvfb
  int width = 1024;
  int height = 768;
  bool verbose = false;
  bool help = false;     // --help: nothing else is filled in or checked
  bool version = false;  // --version: likewise

  bool operator==(const Options&) const = default;
};

// Fills `options` from argv; on a malformed command line returns false with
// `error` saying what is wrong. Needs no Qt application object.
bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error);

// What --help prints. Makes a short-lived Qt core application when there is
// none yet, which Qt needs to name the program in the usage line.
std::string HelpText();

// What --version prints: the program's name and version on one line.
std::string VersionText();

}  // namespace nptarvik6::page_runner
