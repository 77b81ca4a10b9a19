// nptarvik6-key: sees, checks and provisions keys from a shell. Every key
// command is one of the plug-in's own key operations, under the same lock and
// with the same status codes, so that what the tool reports is what a page
// would see.
#include <clocale>
#include <string>
#include <vector>

#include "run.h"

int main(int argc, char** argv) {
  // Texts on the command line and the terminal are in the user's locale.
  std::setlocale(LC_ALL, "");
  std::vector<std::string> words(argv + 1, argv + argc);
  return nptarvik6::keytool::RunWords(nullptr, std::move(words), false);
}
