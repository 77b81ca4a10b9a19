#include "platform/linux/flock_device_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <new>

namespace nptarvik6::platform {
namespace {

constexpr char kLockName[] = "gfubqmm_1o";
constexpr char kLockFileName[] = "lock";

// Closes a descriptor when it goes out of scope unless it was handed on.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Anyone else able to write the directory could swap the lock file under us,
// and anyone else owning the file could hold it forever.
bool OwnedDirectoryClosedToOthers(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

bool OwnedRegularFile(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

}  // namespace

FlockDeviceLock::FlockDeviceLock(std::string_view base_directory) noexcept {
  try {
    directory_.assign(base_directory);
    directory_ += "/.";
    directory_ += kLockName;
    directory_ += '-';
    directory_ += std::to_string(getuid());
  } catch (const std::bad_alloc&) {
    directory_.clear();
  }
}

DeviceLock::Handle FlockDeviceLock::Acquire() {
  if (directory_.empty()) return kNoHandle;
  if (mkdir(directory_.c_str(), S_IRWXU) != 0 && errno != EEXIST) return kNoHandle;

  // O_NOFOLLOW: a planted symlink must not lead us into someone else's directory.
  const FileDescriptor dir(
      open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0 || !OwnedDirectoryClosedToOthers(dir.get())) return kNoHandle;

  // Opened relative to the checked directory, so the path cannot be swapped
  // between the check and the open.
  FileDescriptor file(openat(dir.get(), kLockFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                             S_IRUSR | S_IWUSR));
  if (file.get() < 0 || !OwnedRegularFile(file.get())) return kNoHandle;

  // Each Acquire has its own open file description, so handles of one process
  // exclude each other just as those of different processes do.
  int result;
  do {
    result = flock(file.get(), LOCK_EX);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return kNoHandle;
  return file.release();
}

void FlockDeviceLock::Release(Handle handle) {
  if (handle < 0 || handle > std::numeric_limits<int>::max()) return;  // kNoHandle included
  const int fd = static_cast<int>(handle);
  // A child forked while the lock was held shares the open file description and
  // would keep it locked after our close; unlocking frees it for everyone.
  flock(fd, LOCK_UN);
  close(fd);
}

}  // namespace nptarvik6::platform
