// Passwords and other secrets the tool holds: where they come from and how
// they are wiped.
#pragma once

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

// Wipes every text, keeping the vector's size.
void WipeAll(std::vector<std::string>& texts);

// The password halves from --password, --password-stdin or NPTARVIK6_PASSWORD,
// in that order; false with `why` when none gives two halves.
bool TakePassword(Request& request, Secret& first, Secret& second, std::string& why);

}  // namespace nptarvik6::keytool
