/*
 * Runs one page for a whole benchmark program: opens it, publishes it through a file-level pointer
 * for ThePage, lets the caller register cases, then runs and closes it. A flag that Fail sets and
 * the page's clean close together decide the exit status.
 */
#include "bench_main.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "methods/method_table.h"

namespace nptarvik6::bench {
namespace {

// Non-null only from a successful Open until the cases have run; ThePage dereferences it
// unchecked.
BenchPage* the_page = nullptr;
bool any_failed = false;

}  // namespace

BenchPage& ThePage() { return *the_page; }

void Fail(benchmark::State& state, const std::string& why) {
  state.SkipWithError(why.c_str());
  any_failed = true;
}

NPVariant LentVariant(const headless::ScriptValue& value) {
  if (value.is_string()) return methods::BorrowedString(value.text);
  return methods::DoubleValue(value.as_number());
}

bool ChooseLock(benchmark::State& state, LockKind kind) {
  std::string error;
  if (UseLock(kind, error)) return true;
  Fail(state, error);
  return false;
}

void AddBenchmark(const std::string& name, std::function<void(benchmark::State&)> body,
                  benchmark::TimeUnit unit) {
  benchmark::RegisterBenchmark(name.c_str(), std::move(body))->Unit(unit)->UseRealTime();
}

int RunPageBenchmarks(int argc, char** argv, const std::function<void(BenchPage&)>& add_cases) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  auto page = std::make_unique<BenchPage>();
  std::string error;
  if (!page->Open(error)) {
    std::fprintf(stderr, "cannot open the page: %s\n", error.c_str());
    return 1;
  }
  the_page = page.get();
  add_cases(*page);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // Cleared before Close, so no case can reach a page being torn down.
  the_page = nullptr;
  const bool clean = page->Close();
  // Either a failed case or a problem the host reported on Close gives 1.
  return clean && !any_failed ? 0 : 1;
}

}  // namespace nptarvik6::bench
