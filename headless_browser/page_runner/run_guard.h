// What keeps a run from leaving anything behind: a private temporary folder, a
// crash handler, and a watchdog thread that ends the run on a stop signal or
// when the page's script never hands control back.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace nptarvik6::page_runner {

class TempFolder {
 public:
  TempFolder() = default;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() { Remove(); }

  // A new folder only we can enter, under TMPDIR or /tmp.
  bool Create(std::string& error);
  const std::string& path() const { return path_; }
  // Removes the folder and all in it; idempotent, and safe from the watchdog
  // and from a signal handler.
  void Remove() noexcept;

 private:
  std::string path_;
  std::atomic<bool> present_{false};
};

// On a crash (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) runs `cleanup`, which
// must be async-signal-safe, and then lets the signal end the process.
void InstallCrashCleanup(void (*cleanup)());

// How the watchdog asks the main thread to wind down after a stop signal. The
// main thread checks status() between its steps and, while its event loop runs,
// installs a handler that quits that loop.
class StopRequest {
 public:
  // From the watchdog thread: `status` is what the run should exit with.
  void Request(int status);
  int status() const { return status_; }
  // A handler installed after a request still gets it; an empty one uninstalls.
  void SetHandler(std::function<void(int)> handler);

 private:
  std::atomic<int> status_{0};
  std::mutex mutex_;
  std::function<void(int)> handler_;
};

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread. Called first thing in
// main, before any thread starts, so that every thread inherits the mask and the
// signals reach only the watchdog.
void BlockStopSignals();

// On a stop signal asks the main thread to end the run with 128 + the signal's
// number, and forces the end if it does not come soon or a second signal
// comes. At the deadline the main thread's event loop can only be stuck (a
// page's script that never returns), so it forces the end at once with status
// 2. Forcing runs `cleanup` on the watchdog thread and ends the process there.
class Watchdog {
 public:
  Watchdog(std::chrono::seconds deadline, std::string late_message, StopRequest& stop,
           std::function<void()> cleanup);
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() { Stop(); }

  bool Start(std::string& error);
  // Stands the watchdog down; if it is already ending the process, that wins.
  void Stop();

 private:
  enum class Wake { kStopped, kSignal, kTimeout };
  Wake WaitUntil(std::chrono::steady_clock::time_point end, int& signal_number);
  void Watch();

  std::chrono::seconds deadline_;
  std::string late_message_;
  StopRequest& stop_;
  std::function<void()> cleanup_;
  int signal_fd_ = -1;
  int stop_fd_ = -1;
  std::thread thread_;
};

}  // namespace nptarvik6::page_runner
