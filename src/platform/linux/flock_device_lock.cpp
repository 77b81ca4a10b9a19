#include "platform/linux/flock_device_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "platform/linux/file_descriptor.h"

namespace nptarvik6::platform {
namespace {

constexpr char kLockName[] = "gfubqmm_1o";
constexpr char kLockFileName[] = "lock";
// The runtime folder is the user's alone, so the file needs no folder of its
// own, only a name that tells whose lock it is.
constexpr char kRuntimeLockFileName[] = ".gfubqmm_1o-lock";
constexpr char kRuntimeVariable[] = "XDG_RUNTIME_DIR";

// Why a place could not hold the lock, kept for the warning.
struct Fault {
  const char* place = "";
  const char* problem = "";
  int error = 0;  // of the call that failed; 0 when a check refused
};

// What the user's own lock folder may allow. Ours only has to be closed to
// others; the runtime folder is the session manager's, made 0700, and anything
// else there means it is not what we take it for.
enum class FolderMode { kClosedToOthers, kExactly0700 };

// Anyone else able to write the folder could swap the lock file under us.
int OpenPrivateFolder(const char* path, FolderMode rule, Fault& fault) {
  // O_NOFOLLOW: a planted symlink must not lead us into someone else's folder.
  FileDescriptor folder(open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) {
    const int error = errno;
    // Only to word the warning; the refusal above does not depend on it.
    struct stat st {};
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
      fault = {path, "is a symlink"};
    } else if (error == ENOTDIR) {
      fault = {path, "is not a folder"};
    } else {
      fault = {path, "cannot be opened", error};
    }
    return -1;
  }
  struct stat st {};
  if (fstat(folder.get(), &st) != 0) {
    fault = {path, "cannot be examined", errno};
    return -1;
  }
  if (!S_ISDIR(st.st_mode)) {
    fault = {path, "is not a folder"};
    return -1;
  }
  if (st.st_uid != geteuid()) {
    fault = {path, "belongs to another user"};
    return -1;
  }
  const mode_t mode = st.st_mode & 07777;
  if (rule == FolderMode::kClosedToOthers && (mode & (S_IRWXG | S_IRWXO)) != 0) {
    fault = {path, "is open to other users"};
    return -1;
  }
  if (rule == FolderMode::kExactly0700 && mode != S_IRWXU) {
    fault = {path, "does not have mode 0700"};
    return -1;
  }
  return folder.release();
}

// Anyone else owning the file could hold it forever.
bool OwnedRegularFile(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

// Opens the lock file relative to the checked folder, so the path cannot be
// swapped between the check and the open, and waits for the lock.
int LockFileIn(int folder, const char* folder_path, const char* name, Fault& fault) {
  FileDescriptor file(
      openat(folder, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (file.get() < 0) {
    fault = {folder_path, "holds no usable lock file", errno};
    return -1;
  }
  if (!OwnedRegularFile(file.get())) {
    fault = {folder_path, "holds a lock file that is not a regular file of this user"};
    return -1;
  }
  // Each Acquire has its own open file description, so handles of one process
  // exclude each other just as those of different processes do.
  int result;
  do {
    result = flock(file.get(), LOCK_EX);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    fault = {folder_path, "refuses flock on its lock file", errno};
    return -1;
  }
  return file.release();
}

// "" when the fault has no error number, else " (<text>)" in `buffer`.
const char* ErrorText(const Fault& fault, char* buffer, size_t size) {
  if (fault.error == 0) return "";
  char text[96];
  // GNU strerror_r: returns the text, in `text` or a static string.
  const char* message = strerror_r(fault.error, text, sizeof text);
  std::snprintf(buffer, size, " (%s)", message);
  return buffer;
}

// Said once per process: the browser keeps running, and a line per key
// operation would drown everything else the user might need to read.
void WarnUnserializedOnce(const Fault& first, const Fault& second) {
  static std::atomic<bool> warned{false};
  if (warned.exchange(true)) return;
  char first_error[128];
  char second_error[128];
  // One call, so the line reaches standard error in one piece.
  std::fprintf(stderr,
               "nptarvik6: device lock degraded, key operations run unserialized and the key "
               "traffic of several processes may interleave: %s %s%s; %s %s%s\n",
               first.place, first.problem, ErrorText(first, first_error, sizeof first_error),
               second.place, second.problem, ErrorText(second, second_error, sizeof second_error));
}

}  // namespace

FlockDeviceLock::FlockDeviceLock(std::string_view base_directory) noexcept
    : FlockDeviceLock(base_directory, [] {
        const char* value = std::getenv(kRuntimeVariable);
        return std::string_view(value != nullptr ? value : "");
      }()) {}

FlockDeviceLock::FlockDeviceLock(std::string_view base_directory,
                                 std::string_view runtime_directory) noexcept {
  try {
    directory_.assign(base_directory);
    directory_ += "/.";
    directory_ += kLockName;
    directory_ += '-';
    directory_ += std::to_string(getuid());
  } catch (const std::bad_alloc&) {
    directory_.clear();
  }
  // A trailing slash would make the open follow a symlink despite O_NOFOLLOW.
  while (runtime_directory.size() > 1 && runtime_directory.back() == '/') {
    runtime_directory.remove_suffix(1);
  }
  try {
    runtime_directory_.assign(runtime_directory);
  } catch (const std::bad_alloc&) {
    runtime_directory_.clear();
  }
}

DeviceLock::Handle FlockDeviceLock::Acquire() {
  // Whatever spoils the first place (most likely another user who planted the
  // folder in /tmp first) sends us to the second; the choice is the same for
  // every process of the user that sees the same runtime folder.
  Fault tmp_fault;
  Fault runtime_fault;
  int fd = -1;
  if (directory_.empty()) {
    tmp_fault = {"the lock folder", "could not be named for want of memory"};
  } else if (mkdir(directory_.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
    tmp_fault = {directory_.c_str(), "cannot be created", errno};
  } else {
    const FileDescriptor folder(
        OpenPrivateFolder(directory_.c_str(), FolderMode::kClosedToOthers, tmp_fault));
    if (folder.get() >= 0)
      fd = LockFileIn(folder.get(), directory_.c_str(), kLockFileName, tmp_fault);
  }
  if (fd >= 0) return fd;

  if (runtime_directory_.empty()) {
    runtime_fault = {kRuntimeVariable, "is not set"};
  } else if (runtime_directory_.front() != '/') {
    // A relative path would mean something else in every working directory.
    runtime_fault = {kRuntimeVariable, "is not an absolute path"};
  } else {
    const FileDescriptor folder(
        OpenPrivateFolder(runtime_directory_.c_str(), FolderMode::kExactly0700, runtime_fault));
    if (folder.get() >= 0) {
      fd =
          LockFileIn(folder.get(), runtime_directory_.c_str(), kRuntimeLockFileName, runtime_fault);
    }
  }
  if (fd >= 0) return fd;

  WarnUnserializedOnce(tmp_fault, runtime_fault);
  return kNoHandle;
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
