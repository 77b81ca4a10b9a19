// How a harness reports a finding: one line naming the broken rule on
// standard error, then an abort, which libFuzzer turns into a crash report
// with the input saved.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace nptarvik6::fuzz {

inline void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
  }
}

}  // namespace nptarvik6::fuzz
