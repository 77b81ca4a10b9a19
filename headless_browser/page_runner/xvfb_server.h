// A private X server for the engine: Qt's offscreen platform never runs
// plug-ins, so pages run on xcb against an Xvfb only this run uses.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>

namespace nptarvik6::page_runner {

class XvfbServer {
 public:
  XvfbServer() = default;
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  ~XvfbServer() { Stop(); }

  // Starts Xvfb on a display it finds free and waits until it takes clients.
  // Its own output goes to `log_path`, which the error quotes when it fails.
  bool Start(const std::string& log_path, int width, int height, std::string& error);
  // ":N" once started.
  const std::string& display() const { return display_; }
  pid_t pid() const { return pid_; }
  // Ends and reaps the server; idempotent, and safe from the watchdog thread
  // and from a signal handler.
  void Stop() noexcept;

 private:
  std::atomic<pid_t> pid_{0};
  std::string display_;
};

}  // namespace nptarvik6::page_runner
