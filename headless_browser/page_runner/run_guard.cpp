/*
 * Provides the pieces that end a run without leaving anything behind. TempFolder makes a private
 * folder and removes it with bare system calls, so the watchdog, the crash handler and the
 * destructor can all call Remove, and only the first call acts. The crash handler prints the
 * signal, runs the cleanup and re-raises. Stop signals are blocked in every thread and read by the
 * watchdog thread through a signalfd, alongside an eventfd with which the main thread stands the
 * watchdog down. On a signal the watchdog asks the main thread to stop through StopRequest; on a
 * second signal, a slow stop or the deadline, it cleans up and ends the process itself.
 */
#include "headless_browser/page_runner/run_guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace nptarvik6::page_runner {
namespace {

// The same set is blocked by BlockStopSignals and read by the signalfd. Blocking is what keeps
// these signals queued for the signalfd instead of ending the process.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// How long the main thread gets to end the run itself after a stop signal.
constexpr auto kOrderlyStopLimit = std::chrono::seconds(5);

// Retries short writes and EINTR and gives up silently on any other failure, since standard error
// is the only place to report.
void WriteError(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    done += static_cast<size_t>(written);
  }
}

// System calls only, no allocation: a crash handler runs it too. Entries are
// removed while the folder is read, so it is read again while that removes
// something. Returns whether `name` is gone.
bool RemoveTree(int parent, const char* name, int depth) {
  // O_NOFOLLOW keeps a symbolic link from being entered as if it were a folder.
  const int folder = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder >= 0) {
    bool removed_some = true;
    // The depth limit bounds recursion: a folder nested 16 levels down is not read, so its final
    // rmdir fails unless it is already empty.
    while (removed_some && depth < 16) {
      removed_some = false;
      // Rewinds, because removing entries while reading can make getdents64 skip some of them.
      lseek(folder, 0, SEEK_SET);
      // A stack buffer, so nothing is allocated inside a signal handler.
      alignas(dirent64) char buffer[2048];
      ssize_t got;
      while ((got = getdents64(folder, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < got;) {
          const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
          // Advances before the dot checks, so `continue` cannot loop on the same entry.
          at += entry->d_reclen;
          if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
          // An entry whose type is not reported (DT_UNKNOWN) is first tried with a plain unlink.
          // For a folder that unlink fails with EISDIR, and the next branch then recurses into it.
          if (entry->d_type != DT_DIR && unlinkat(folder, entry->d_name, 0) == 0) {
            removed_some = true;
          } else if ((entry->d_type == DT_DIR || errno == EISDIR) &&
                     RemoveTree(folder, entry->d_name, depth + 1)) {
            removed_some = true;
          }
        }
      }
    }
    close(folder);
  }
  // Succeeds only once the folder is empty, so a failure anywhere below it leaves the folder in
  // place.
  return unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

// Set once by InstallCrashCleanup and read by OnCrash. A plain function pointer can be called from
// a signal handler.
void (*crash_cleanup)() = nullptr;

void OnCrash(int number) {
  const char* name = sigabbrev_np(number);
  // Together with sigabbrev_np, prints, for example, "crashed with SIGSEGV".
  const char prefix[] = "nptarvik6-page: crashed with SIG";
  [[maybe_unused]] ssize_t ignored = write(STDERR_FILENO, prefix, sizeof prefix - 1);
  if (name != nullptr) ignored = write(STDERR_FILENO, name, strlen(name));
  ignored = write(STDERR_FILENO, "\n", 1);
  if (crash_cleanup != nullptr) crash_cleanup();
  // The handler was reset on entry: the signal now ends the process as it
  // would have.
  raise(number);
}

}  // namespace

bool TempFolder::Create(std::string& error) {
  const char* base = getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string pattern = (base != nullptr && *base != '\0' ? base : "/tmp");
  pattern += "/nptarvik6-page.XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, so it needs a writable, terminated copy. The folder it
  // makes has mode 0700.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    error = "cannot make a temporary folder from " + pattern + ": " + strerror(errno);
    return false;
  }
  path_ = buffer.data();
  // Set only after path_ is filled, so Remove never acts on an empty path.
  present_ = true;
  return true;
}

void TempFolder::Remove() noexcept {
  // exchange lets exactly one caller remove the folder, whether that is the main thread, the
  // watchdog, the crash handler or the destructor.
  if (!present_.exchange(false)) return;
  RemoveTree(AT_FDCWD, path_.c_str(), 0);
}

void InstallCrashCleanup(void (*cleanup)()) {
  crash_cleanup = cleanup;
  // A handler that is already installed is left alone, except for SIGABRT.
  for (const int number : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
    struct sigaction current {};
    sigaction(number, nullptr, &current);
    // A sanitizer's own handler reports first and then aborts, which comes
    // back here through SIGABRT.
    if (number != SIGABRT && current.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = OnCrash;
    // SA_RESETHAND restores the default before OnCrash runs, so its raise ends the process.
    // SA_NODEFER delivers that raise at once instead of holding it until the handler returns.
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
  }
}

void StopRequest::Request(int status) {
  // Stored before the lock is taken, so the main thread's status() checks between steps see the
  // request even while no handler is installed.
  status_ = status;
  std::lock_guard lock(mutex_);
  // The mutex stops SetHandler from replacing or clearing the handler while it is being called.
  if (handler_) handler_(status);
}

void StopRequest::SetHandler(std::function<void(int)> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
  // Covers a request that arrived before the event loop installed its handler: the handler fires
  // at once with that status.
  if (handler_ && status_ != 0) handler_(status_);
}

void BlockStopSignals() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

Watchdog::Watchdog(std::chrono::seconds deadline, std::string late_message, StopRequest& stop,
                   std::function<void()> cleanup)
    : deadline_(deadline),
      late_message_(std::move(late_message)),
      stop_(stop),
      cleanup_(std::move(cleanup)) {}

bool Watchdog::Start(std::string& error) {
  const sigset_t set = StopSignals();
  // Both descriptors are close-on-exec, so the Xvfb child does not inherit them.
  signal_fd_ = signalfd(-1, &set, SFD_CLOEXEC);
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  if (signal_fd_ < 0 || stop_fd_ < 0) {
    error = std::string("cannot set up the watchdog: ") + strerror(errno);
    // Closes whichever descriptor did open. No thread exists yet, so Stop does not wait.
    Stop();
    return false;
  }
  thread_ = std::thread([this] { Watch(); });
  return true;
}

void Watchdog::Stop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    // Adding 1 to the eventfd makes it readable, which wakes the poll in WaitUntil.
    while (write(stop_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    // If the watchdog is already forcing the end, _exit ends the process before this join returns.
    thread_.join();
  }
  if (signal_fd_ >= 0) close(signal_fd_);
  if (stop_fd_ >= 0) close(stop_fd_);
  signal_fd_ = stop_fd_ = -1;
}

Watchdog::Wake Watchdog::WaitUntil(std::chrono::steady_clock::time_point end, int& signal_number) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd watched[2] = {{stop_fd_, POLLIN, 0}, {signal_fd_, POLLIN, 0}};
    // The time left is recomputed on every pass, so an EINTR or a short read cannot stretch the
    // deadline. With no time left it reports a timeout without polling.
    const int ready = left.count() > 0 ? poll(watched, 2, static_cast<int>(left.count())) : 0;
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Wake::kStopped;  // nothing left to watch with
    }
    if (ready == 0) return Wake::kTimeout;
    // The stop eventfd is checked first, so a stand-down wins over a signal that arrives at the
    // same moment. The eventfd is never read, so it stays readable and later waits also return
    // kStopped at once.
    if ((watched[0].revents & POLLIN) != 0) return Wake::kStopped;
    if ((watched[1].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      // Each read takes one queued signal. A partial read waits again.
      if (read(signal_fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
      signal_number = static_cast<int>(info.ssi_signo);
      return Wake::kSignal;
    }
  }
}

void Watchdog::Watch() {
  int signal_number = 0;
  // With the runner's default timeout of 30 s, the deadline is 40 s, since the main program adds
  // its grace period.
  const Wake first = WaitUntil(std::chrono::steady_clock::now() + deadline_, signal_number);
  if (first == Wake::kStopped) return;

  int status = 2;
  if (first == Wake::kSignal) {
    const char* name = sigabbrev_np(signal_number);
    WriteError(std::string("nptarvik6-page: stopped by SIG") + (name != nullptr ? name : "?") +
               "\n");
    // SIGTERM (15) gives 143, and SIGINT (2) gives 130.
    status = 128 + signal_number;
    // Ending in the main thread tears the engine down in order; killing the X
    // server under a live event loop would have Qt exit on its own with 1.
    stop_.Request(status);
    // A stand-down within the limit means the main thread is ending the run. A second signal or
    // the limit running out falls through to forcing the end, still with the first signal's
    // status.
    if (WaitUntil(std::chrono::steady_clock::now() + kOrderlyStopLimit, signal_number) ==
        Wake::kStopped) {
      return;
    }
  } else {
    WriteError(late_message_ + "\n");
  }
  // _exit skips destructors and atexit handlers, so the cleanup must run first, here on the
  // watchdog thread.
  cleanup_();
  _exit(status);
}

}  // namespace nptarvik6::page_runner
