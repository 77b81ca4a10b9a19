// A file descriptor that is closed when it goes out of scope unless it was
// handed on, so no exit path of a check or an exchange leaks one.
#pragma once

#include <unistd.h>

#include <utility>

namespace nptarvik6::platform {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace nptarvik6::platform
