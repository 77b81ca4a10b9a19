// Helpers for tests that run against the nptarvik6-vhid server of the `vhid`
// CTest fixture, through plain system calls. The fixture passes the mount
// folder in the environment variable NPTARVIK6_VHID_MOUNT.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace nptarvik6::vhid_test {

// The mount folder, or "" when the test was not started by the fixture.
inline std::string MountPath() {
  const char* mount = std::getenv("NPTARVIK6_VHID_MOUNT");
  return mount ? mount : "";
}

// Closes its descriptor when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { Close(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Writes `text` to a control file in one write; false with errno set when the
// server refuses it (EINVAL for a setup it cannot apply).
inline bool WriteControlFile(const std::string& mount, std::string_view name,
                             std::string_view text) {
  FileDescriptor file(::open((mount + "/" + std::string(name)).c_str(), O_WRONLY | O_CLOEXEC));
  if (!file.valid()) return false;
  const ssize_t written = ::write(file.get(), text.data(), text.size());
  return written == static_cast<ssize_t>(text.size());
}

// Replaces every device, as the virtual plug-in's setup text does.
inline bool WriteSetup(const std::string& mount, std::string_view text) {
  return WriteControlFile(mount, "setup", text);
}

inline bool ClearExchanges(const std::string& mount) {
  return WriteControlFile(mount, "exchanges", "clear");
}

// The whole content of a control file, read in pieces of `piece` bytes. Stops
// after `limit` bytes, so that a server that never reaches the end cannot hang
// the test.
inline std::string ReadControlFile(const std::string& mount, std::string_view name,
                                   size_t piece = 4096, size_t limit = size_t{1} << 20) {
  FileDescriptor file(::open((mount + "/" + std::string(name)).c_str(), O_RDONLY | O_CLOEXEC));
  std::string text;
  if (!file.valid()) return text;
  std::string buffer(piece, '\0');
  while (text.size() < limit) {
    const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got <= 0) break;
    text.append(buffer.data(), static_cast<size_t>(got));
  }
  return text;
}

// One line per open, refused open, report and close since the last clear:
// "<device> <open|open-refused|set|get|close> <ok|failed> <HEX BYTES>".
inline std::string ReadExchanges(const std::string& mount) {
  return ReadControlFile(mount, "exchanges");
}

}  // namespace nptarvik6::vhid_test
