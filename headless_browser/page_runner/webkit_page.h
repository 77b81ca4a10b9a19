// The browser side of a run: a Qt WebKit view that loads the page, echoes what
// its scripts say and waits for window.pageStatus.
#pragma once

#include <string>

#include "headless_browser/page_runner/options.h"
#include "headless_browser/page_runner/run_guard.h"

namespace nptarvik6::page_runner {

// Runs the page at the absolute `page_path` and returns the exit status: 0 the
// page passed, 1 it failed, 2 it did not load or finish. Needs a QApplication.
// `plugin_copy` is the only plug-in the engine should see; another one is
// reported on standard error. A request on `stop` ends the run with its status.
int RunPage(const Options& options, const std::string& page_path, const std::string& plugin_copy,
            StopRequest& stop);

}  // namespace nptarvik6::page_runner
