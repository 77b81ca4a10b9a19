// A browser session with the tiny plug-in initialized and one instance, torn
// down by Finish() the way a page is left.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "headless_browser/browser.h"
#include "tiny_plugin.h"

namespace nptarvik6::headless {

class BrowserTest : public ::testing::Test {
 public:  // the table-driven cases act on the fixture from lambdas
  void Start(HostOptions options = {}) {
    tiny::Reset();
    browser_ = std::make_unique<Browser>(std::move(options));
    library_.initialize = tiny::Initialize;
    library_.shutdown = tiny::Shutdown;
    ASSERT_EQ(browser_->Initialize(library_), NPERR_NO_ERROR);
    npp_ = browser_->NewInstance();
    ASSERT_NE(npp_, nullptr);
  }

  // Leaves the page, destroys the instance, shuts the plug-in down and returns
  // what the host found wrong.
  std::vector<std::string> Finish() {
    browser_->UnloadPage();
    if (npp_ != nullptr) browser_->DestroyInstance(npp_);
    npp_ = nullptr;
    browser_->Shutdown(library_);
    return browser_->Problems();
  }

  NPNetscapeFuncs& npn() { return browser_->table(); }
  NPIdentifier Id(const char* name) { return npn().getstringidentifier(name); }

  std::unique_ptr<Browser> browser_;
  PluginLibrary library_;
  NPP npp_ = nullptr;
};

// A list of messages with one containing `text`.
inline auto HasMessage(const std::string& text) {
  return ::testing::Contains(::testing::HasSubstr(text));
}

}  // namespace nptarvik6::headless
