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
  bool help = false;
};

// Fills `options` from argv; on a malformed command line returns false with
// `error` saying what is wrong.
bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error);

std::string HelpText();

}  // namespace nptarvik6::page_runner
