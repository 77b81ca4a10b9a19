// The frame every benchmark program that drives the plug-in through one page
// shares: Google Benchmark's command line, the page open for the whole run,
// the cases' registration and run, and an exit status that says when a case
// failed or the host saw a broken rule or a leak, so that a failure shows
// even where nobody reads the figures. Also what their cases share.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>

#include "bench_binding.h"
#include "headless_browser/script_value.h"
#include "npapi/npapi.h"

namespace nptarvik6::bench {

// The page the cases run on, while RunPageBenchmarks runs them.
BenchPage& ThePage();

// Ends the running case with `why` and makes the program's exit status 1.
void Fail(benchmark::State& state, const std::string& why);

// `value` as an engine passes it to the invoke hook: a String lends the
// value's text, which must outlive the variant; anything else is a Double.
NPVariant LentVariant(const headless::ScriptValue& value);

// UseLock for a case: false, with the case failed, when the lock cannot be
// set up.
bool ChooseLock(benchmark::State& state, LockKind kind);

// Registers a case timed in wall-clock time (calls wait for the key, the lock
// and other processes, which CPU time would leave out), reported in `unit`.
void AddBenchmark(const std::string& name, std::function<void(benchmark::State&)> body,
                  benchmark::TimeUnit unit = benchmark::kMicrosecond);

// main()'s body: reads Google Benchmark's options, opens the page, lets
// `add_cases` prepare it and register the cases, runs them and closes the
// page. 0 when every case ran as it expects and the page closed clean.
int RunPageBenchmarks(int argc, char** argv, const std::function<void(BenchPage&)>& add_cases);

}  // namespace nptarvik6::bench
