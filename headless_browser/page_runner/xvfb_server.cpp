/*
 * Starts a private Xvfb server as a child process and stops it again. Start finds the Xvfb binary
 * on PATH before forking and opens a pipe whose write end the child keeps across exec. It passes
 * that descriptor with -displayfd, so the server writes its display number there once it takes
 * clients, and the parent reads it with a deadline and stores it as ":N". The child's pid sits in
 * an atomic so that Stop can claim it with one exchange, send SIGTERM, wait briefly, then SIGKILL
 * and reap. A failed start stops the child and quotes the tail of the server's log as the error.
 */
#include "headless_browser/page_runner/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace nptarvik6::page_runner {
namespace {

// How long Start waits for the display number before it gives up on the server.
constexpr auto kStartLimit = std::chrono::seconds(20);
// How long Stop waits after SIGTERM before it escalates to SIGKILL.
constexpr auto kTermLimit = std::chrono::seconds(3);

// Returns the log's text, cut to its last 2000 characters with a leading "..." when longer, so
// that an error message stays readable.
std::string LogTail(const std::string& log_path) {
  std::ifstream log(log_path);
  std::stringstream text;
  text << log.rdbuf();
  std::string all = text.str();
  if (all.size() > 2000) all = "..." + all.substr(all.size() - 2000);
  return all;
}

// Reads the display number Xvfb writes once it takes clients; false on end of
// file (it died) or when it takes too long.
bool ReadDisplayNumber(int fd, std::string& number) {
  // One deadline for the whole read: each poll waits only for the time left, so retries after
  // EINTR or after partial reads never extend it.
  const auto end = std::chrono::steady_clock::now() + kStartLimit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd readable{fd, POLLIN, 0};
    const int ready = poll(&readable, 1, static_cast<int>(left.count()));
    // A signal interrupting poll is retried rather than taken as a failure.
    if (ready < 0 && errno == EINTR) continue;
    // Zero means the deadline passed with nothing to read.
    if (ready <= 0) return false;
    char buffer[32];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Zero bytes is end of file: every copy of the write end is closed, which here means Xvfb
    // exited.
    if (got <= 0) return false;
    // Digits may arrive over several reads, so `number` grows across iterations; a newline ends
    // it, e.g. "99\n" gives "99". An empty line, a non-digit, or a tenth digit (size already 9) is
    // rejected.
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] == '\n') return !number.empty();
      if (buffer[i] < '0' || buffer[i] > '9' || number.size() > 8) return false;
      number += buffer[i];
    }
  }
}

// Found before fork: after it only async-signal-safe calls are allowed, and
// execvp's search is not one.
std::string FindProgram(const std::string& name) {
  // Follows execvp's search: each PATH entry in order, an empty entry meaning the current folder,
  // and a fixed list when PATH is unset. The first executable candidate wins; an empty result
  // means none was found.
  const char* path = getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

}  // namespace

bool XvfbServer::Start(const std::string& log_path, int width, int height, std::string& error) {
  const std::string program = FindProgram("Xvfb");
  if (program.empty()) {
    error = "cannot find Xvfb (Debian package xvfb), or use --display";
    return false;
  }
  int ready_pipe[2];
  // O_CLOEXEC keeps both ends out of anything exec'd elsewhere; the child clears the flag on the
  // write end only, so Xvfb inherits just that one.
  if (pipe2(ready_pipe, O_CLOEXEC) != 0) {
    error = std::string("cannot make a pipe for Xvfb: ") + strerror(errno);
    return false;
  }
  // A failed open leaves -1, and the child then keeps the runner's own standard output and error.
  const int log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Everything the child needs is made before fork.
  const std::string fd_text = std::to_string(ready_pipe[1]);
  // Screen 0 at 24-bit depth, e.g. 1024 by 768 gives "1024x768x24".
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // execv needs a null-terminated array; the strings it points into are built here so the child
  // does no allocation.
  std::vector<const char*> arguments = {"Xvfb",      "-displayfd", fd_text.c_str(),
                                        "-screen",   "0",          screen.c_str(),
                                        "-nolisten", "tcp",        nullptr};
  // Recorded so the child can tell whether the runner died before PR_SET_PDEATHSIG took effect.
  const pid_t parent = getpid();

  const pid_t child = fork();
  if (child == 0) {
    // The runner blocks its stop signals for the watchdog; Xvfb must get them.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Xvfb dies with the runner even when the runner is killed outright.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the runner died between fork and prctl, the death signal was never armed; the reparented
    // child exits instead of running on unwatched.
    if (getppid() != parent) _exit(1);
    // Clears close-on-exec on the write end only, so the number in fd_text names a descriptor Xvfb
    // actually holds.
    fcntl(ready_pipe[1], F_SETFD, 0);
    if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
    if (log_fd >= 0) {
      dup2(log_fd, STDOUT_FILENO);
      dup2(log_fd, STDERR_FILENO);
    }
    execv(program.c_str(), const_cast<char* const*>(arguments.data()));
    // Reached only when execv fails; _exit skips atexit handlers and the stdio buffers copied from
    // the parent.
    _exit(127);
  }
  // The parent must drop its write end, or ReadDisplayNumber would never see end of file when Xvfb
  // dies.
  close(ready_pipe[1]);
  if (log_fd >= 0) close(log_fd);
  if (null_fd >= 0) close(null_fd);
  if (child < 0) {
    close(ready_pipe[0]);
    error = std::string("cannot start Xvfb: ") + strerror(errno);
    return false;
  }
  // Stored before waiting, so Stop, here or from another thread, can end a server that hangs while
  // starting.
  pid_ = child;

  std::string number;
  const bool ready = ReadDisplayNumber(ready_pipe[0], number);
  close(ready_pipe[0]);
  if (!ready) {
    // Kills and reaps the child, which may still be running after a timeout.
    Stop();
    error = "Xvfb did not start; it said:\n" + LogTail(log_path);
    return false;
  }
  display_ = ":" + number;
  return true;
}

// exchange(0) lets only one of several concurrent callers own the pid; later calls see 0 and
// return. It polls with WNOHANG every 10 ms up to kTermLimit, taking any error other than EINTR as
// done, then sends SIGKILL.
void XvfbServer::Stop() noexcept {
  const pid_t pid = pid_.exchange(0);
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  const auto end = std::chrono::steady_clock::now() + kTermLimit;
  while (std::chrono::steady_clock::now() < end) {
    const pid_t done = waitpid(pid, nullptr, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  // A blocking wait after SIGKILL, retried only on EINTR, so no zombie is left behind.
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace nptarvik6::page_runner
