/*
 * Checks FlockDeviceLock, an exclusive per-user lock held with flock on a file "lock" in a
 * directory named after the user id below a base folder. The lock falls back to a lock file in a
 * runtime folder, given directly or taken from XDG_RUNTIME_DIR, when that directory has been
 * tampered with. Tests cover the paths and modes it creates, mutual exclusion across threads and
 * across objects, and release when the holding process dies. They also check that unsound setups
 * make Acquire return kNoHandle and that the degraded state is reported once per process. Each
 * test works in its own mkdtemp folder, root-only cases are skipped otherwise, and open descriptor
 * counts before and after show that nothing leaks.
 */
#include "platform/linux/flock_device_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace nptarvik6::platform {
namespace {

using Handle = DeviceLock::Handle;

// Only compared between two readings, so any descriptor the listing itself uses is present in both
// alike.
size_t OpenDescriptorCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// Whether another open file description could take the lock right now.
bool LockIsFree(const std::string& lock_file) {
  // flock locks belong to an open file description, so this fresh open conflicts with the holder
  // even inside the same process. A file that cannot be opened reads as not free.
  const int fd = open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);  // drops the probe's own lock
  return free;
}

// The chmod is needed because mkdir's mode is cut by the umask: with umask 022, mkdir(..., 0777)
// gives 0755, and chmod then restores 0777. It also sets bits such as sticky 01700.
bool MakeDirectory(const std::string& path, mode_t mode) {
  return mkdir(path.c_str(), mode) == 0 && chmod(path.c_str(), mode) == 0;
}

bool MakeFile(const std::string& path) {
  // O_EXCL makes the call fail when anything, even a symlink, already sits at the path, so a
  // planted case never reuses an old file.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  return fd >= 0 && close(fd) == 0;
}

bool Exists(const std::string& path) {
  struct stat st {};
  // lstat, so a symlink counts as existing without being followed.
  return lstat(path.c_str(), &st) == 0;
}

// The uid that root-only cases chown planted files and folders to.
constexpr uid_t kOtherUser = 65534;
// Starts with '/', so it is appended directly to a runtime folder path.
constexpr char kRuntimeLockFile[] = "/.gfubqmm_1o-lock";

class FlockLock : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::TempDir() + "flock_device_lock_XXXXXX";
    // mkdtemp fills in the XXXXXX in place and creates the folder 0700, giving each test its own
    // base so no two tests meet at the same lock.
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    base_ = name;
  }

  void TearDown() override {
    std::error_code ignored;
    // The error_code form never throws, even when a case has already removed parts of the tree.
    std::filesystem::remove_all(base_, ignored);
  }

  std::string base_;
};

TEST_F(FlockLock, PathDependsOnTheUserIdAlone) {
  const std::string uid = std::to_string(getuid());
  // The name is built from the real uid (getuid), while the ownership checks below compare against
  // the effective uid.
  EXPECT_EQ(FlockDeviceLock().directory(), "/tmp/.gfubqmm_1o-" + uid);
  EXPECT_EQ(FlockDeviceLock(base_).directory(), base_ + "/.gfubqmm_1o-" + uid);
}

TEST_F(FlockLock, CreatesDirectoryAndFileForTheOwnerOnly) {
  // A sound runtime folder at hand must not draw the lock away from its first place.
  const std::string runtime = base_ + "/run";
  // The runtime folder is sound, so only the first place working explains the lock not landing
  // there.
  ASSERT_TRUE(MakeDirectory(runtime, 0700));
  FlockDeviceLock lock(base_, runtime);
  const Handle handle = lock.Acquire();
  ASSERT_NE(handle, DeviceLock::kNoHandle);

  struct stat dir {};
  ASSERT_EQ(lstat(lock.directory().c_str(), &dir), 0);
  EXPECT_TRUE(S_ISDIR(dir.st_mode));
  // Masking with 07777 keeps the setuid, setgid and sticky bits, so any extra bit fails as well as
  // a wider mode.
  EXPECT_EQ(dir.st_mode & 07777, 0700u);
  EXPECT_EQ(dir.st_uid, geteuid());

  struct stat file {};
  ASSERT_EQ(lstat((lock.directory() + "/lock").c_str(), &file), 0);
  EXPECT_TRUE(S_ISREG(file.st_mode));
  EXPECT_EQ(file.st_mode & 07777, 0600u);
  EXPECT_EQ(file.st_uid, geteuid());

  EXPECT_FALSE(Exists(runtime + kRuntimeLockFile));

  // The handle is close-on-exec, so a program the browser starts never inherits the lock.
  EXPECT_NE(fcntl(static_cast<int>(handle), F_GETFD) & FD_CLOEXEC, 0);
  lock.Release(handle);
}

// Holds `first_lock` while a thread asks `second_lock`, which must wait for it.
void ExpectSecondWaitsForFirst(DeviceLock& first_lock, DeviceLock& second_lock) {
  // The waiter records whether first_released was already true when its Acquire returned.
  // first_released is set before the release, so a waiter that got through while the first handle
  // was held would record false.
  const Handle first = first_lock.Acquire();
  ASSERT_NE(first, DeviceLock::kNoHandle);

  std::atomic<bool> first_released{false};
  std::atomic<bool> second_acquired{false};
  Handle second = DeviceLock::kNoHandle;
  bool acquired_after_release = false;
  std::thread waiter([&] {
    second = second_lock.Acquire();
    acquired_after_release = first_released.load();
    second_acquired = true;
    second_lock.Release(second);
  });

  // Gives the waiter time to reach the lock; it must not get past it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Catches a waiter that did not wait. A waiter slower than 100 ms would pass here unseen, but
  // acquired_after_release still catches it.
  EXPECT_FALSE(second_acquired.load());
  first_released = true;
  first_lock.Release(first);
  waiter.join();

  EXPECT_NE(second, DeviceLock::kNoHandle);
  EXPECT_TRUE(acquired_after_release);
}

TEST_F(FlockLock, SecondHandleWaitsUntilTheFirstIsReleased) {
  FlockDeviceLock lock(base_);
  // The same object twice: each Acquire opens its own file description, so one object must still
  // exclude itself.
  ExpectSecondWaitsForFirst(lock, lock);
}

TEST_F(FlockLock, ManyHoldersNeverOverlapAndLeaveNoDescriptors) {
  // 4 threads of 200 rounds each make 800 acquisitions, with even threads using lock and odd ones
  // using other.
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  FlockDeviceLock lock(base_);
  // Separate objects for the same user meet at the same file.
  FlockDeviceLock other(base_);
  const size_t descriptors_before = OpenDescriptorCount();

  std::atomic<bool> inside{false};
  std::atomic<int> overlaps{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      DeviceLock& mine = t % 2 == 0 ? static_cast<DeviceLock&>(lock) : other;
      for (int round = 0; round < kRounds; ++round) {
        const Handle handle = mine.Acquire();
        if (handle == DeviceLock::kNoHandle) ++failures;
        // exchange returns the previous value, so true means another thread was still between its
        // Acquire and Release.
        if (inside.exchange(true)) ++overlaps;
        std::this_thread::yield();
        inside = false;
        mine.Release(handle);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(overlaps.load(), 0);
  // Equal counts show that every Release closed the descriptor its Acquire opened.
  EXPECT_EQ(OpenDescriptorCount(), descriptors_before);
}

TEST_F(FlockLock, LockOfAKilledHolderIsFreeAgain) {
  FlockDeviceLock lock(base_);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // The child acquires and reports 'L' or 'N' through the pipe. The kernel drops a flock when the
  // last descriptor of its file description closes, which process death does.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    close(ready[0]);
    const char state = lock.Acquire() != DeviceLock::kNoHandle ? 'L' : 'N';
    // _exit, so the forked child never runs the test framework's exit handlers.
    if (write(ready[1], &state, 1) != 1) _exit(1);
    for (;;) pause();  // holds the lock until killed
  }
  close(ready[1]);
  char state = 0;
  // Blocks until the child has written, so the probe below runs only after the child holds the
  // lock.
  const bool told = read(ready[0], &state, 1) == 1;
  close(ready[0]);
  const std::string lock_file = lock.directory() + "/lock";
  const bool free_while_held = LockIsFree(lock_file);
  // Kill and reap come before any assertion, so a failed check never leaves the child running.
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);

  ASSERT_TRUE(told);
  ASSERT_EQ(state, 'L');
  EXPECT_FALSE(free_while_held);
  // Checked without blocking first: a lock that stayed would hang Acquire.
  ASSERT_TRUE(LockIsFree(lock_file));
  const Handle handle = lock.Acquire();
  EXPECT_NE(handle, DeviceLock::kNoHandle);
  lock.Release(handle);
}

// A lock setup that someone else could have planted in the shared base folder.
struct Tampering {
  const char* what;
  bool needs_root;  // to give something to another user
  // Plants the setup for the lock directory `dir` below `base`.
  std::function<bool(const std::string& base, const std::string& dir)> plant;
};

const std::vector<Tampering>& TamperedLockSetups() {
  static const std::vector<Tampering> cases = {
      {"directory of another user", true,
       [](const std::string&, const std::string& dir) {
         // Only root can chown to another user.
         return MakeDirectory(dir, 0700) && chown(dir.c_str(), kOtherUser, kOtherUser) == 0;
       }},
      {"directory open to everyone", false,
       [](const std::string&, const std::string& dir) { return MakeDirectory(dir, 0777); }},
      {"directory open to the group", false,
       [](const std::string&, const std::string& dir) { return MakeDirectory(dir, 0770); }},
      {"directory readable by others", false,
       [](const std::string&, const std::string& dir) { return MakeDirectory(dir, 0704); }},
      {"directory searchable by others", false,
       [](const std::string&, const std::string& dir) { return MakeDirectory(dir, 0701); }},
      {"symlink to a directory of ours", false,
       [](const std::string& base, const std::string& dir) {
         // Even a symlink to a folder that is ours and 0700 must be refused in place of the
         // directory.
         return MakeDirectory(base + "/real", 0700) &&
                symlink((base + "/real").c_str(), dir.c_str()) == 0;
       }},
      {"regular file instead of the directory", false,
       [](const std::string&, const std::string& dir) { return MakeFile(dir); }},
      {"lock file of another user", true,
       [](const std::string&, const std::string& dir) {
         return MakeDirectory(dir, 0700) && MakeFile(dir + "/lock") &&
                chown((dir + "/lock").c_str(), kOtherUser, kOtherUser) == 0;
       }},
      {"symlink instead of the lock file", false,
       [](const std::string& base, const std::string& dir) {
         return MakeDirectory(dir, 0700) && MakeFile(base + "/target") &&
                symlink((base + "/target").c_str(), (dir + "/lock").c_str()) == 0;
       }},
      {"directory instead of the lock file", false,
       [](const std::string&, const std::string& dir) {
         return MakeDirectory(dir, 0700) && MakeDirectory(dir + "/lock", 0700);
       }},
      {"fifo instead of the lock file", false,
       [](const std::string&, const std::string& dir) {
         return MakeDirectory(dir, 0700) && mkfifo((dir + "/lock").c_str(), 0600) == 0;
       }},
      {"missing base directory", false,
       [](const std::string& base, const std::string&) { return rmdir(base.c_str()) == 0; }},
  };
  // Built once on first use and shared by both tampering tests.
  return cases;
}

TEST_F(FlockLock, TamperedSetupsRunUnserializedWithoutARuntimeFolder) {
  const size_t descriptors_before = OpenDescriptorCount();
  int index = 0;
  for (const Tampering& c : TamperedLockSetups()) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && geteuid() != 0) continue;
    const std::string base = base_ + "/case" + std::to_string(index++);
    ASSERT_TRUE(MakeDirectory(base, 0755));
    // An empty runtime folder leaves no fallback, so a refused first place must end with
    // kNoHandle.
    FlockDeviceLock lock(base, "");
    // The lock is made first so the plant can target the directory path it computes.
    ASSERT_TRUE(c.plant(base, lock.directory()));

    EXPECT_EQ(lock.Acquire(), DeviceLock::kNoHandle);
    // Release must take kNoHandle and leave no descriptor behind, as the count after the loop
    // checks.
    lock.Release(DeviceLock::kNoHandle);
  }
  EXPECT_EQ(OpenDescriptorCount(), descriptors_before);
}

TEST_F(FlockLock, TamperedSetupsMoveTheLockToTheRuntimeFolder) {
  const size_t descriptors_before = OpenDescriptorCount();
  int index = 0;
  for (const Tampering& c : TamperedLockSetups()) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && geteuid() != 0) continue;
    // One index names both folders, so each case gets a matching fresh pair.
    const std::string base = base_ + "/case" + std::to_string(index);
    const std::string runtime = base_ + "/run" + std::to_string(index++);
    ASSERT_TRUE(MakeDirectory(base, 0755));
    ASSERT_TRUE(MakeDirectory(runtime, 0700));
    // Two objects stand for two processes: each Acquire opens its own file.
    FlockDeviceLock first(base, runtime);
    FlockDeviceLock second(base, runtime);
    ASSERT_TRUE(c.plant(base, first.directory()));

    // The fallback must still serialize two objects, not just hand out handles.
    ExpectSecondWaitsForFirst(first, second);

    const std::string lock_file = runtime + kRuntimeLockFile;
    struct stat file {};
    ASSERT_EQ(lstat(lock_file.c_str(), &file), 0);
    EXPECT_TRUE(S_ISREG(file.st_mode));
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_EQ(file.st_uid, geteuid());
    const Handle handle = first.Acquire();
    ASSERT_NE(handle, DeviceLock::kNoHandle);
    EXPECT_NE(fcntl(static_cast<int>(handle), F_GETFD) & FD_CLOEXEC, 0);
    // The held handle must be on this very file, or a separate open could take it.
    EXPECT_FALSE(LockIsFree(lock_file));
    first.Release(handle);
  }
  EXPECT_EQ(OpenDescriptorCount(), descriptors_before);
}

// Restores an environment variable at the end of the scope.
class ScopedEnvironment {
 public:
  // Saves the old value, or nullopt when unset, so the destructor can tell unset from empty. name_
  // keeps the caller's pointer, which must outlive this object.
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // Copies are deleted so the restore runs once.
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(FlockLock, FindsTheRuntimeFolderInTheEnvironment) {
  const std::string runtime = base_ + "/run";
  ASSERT_TRUE(MakeDirectory(runtime, 0700));
  const ScopedEnvironment environment("XDG_RUNTIME_DIR", runtime);
  FlockDeviceLock lock(base_);
  // Mode 0777 makes the first place refused, so a handle can only come from the folder found
  // through the environment, which stays set until after Acquire.
  ASSERT_TRUE(MakeDirectory(lock.directory(), 0777));

  const Handle handle = lock.Acquire();
  EXPECT_NE(handle, DeviceLock::kNoHandle);
  EXPECT_TRUE(Exists(runtime + kRuntimeLockFile));
  lock.Release(handle);
}

TEST_F(FlockLock, RefusesRuntimeFoldersThatAreNotTheUsersOwn) {
  struct Case {
    const char* what;
    bool needs_root;  // to give something to another user
    // Plants a runtime folder below `dir` and returns the value that names it;
    // nullopt when planting failed.
    std::function<std::optional<std::string>(const std::string& dir)> plant;
  };
  const std::vector<Case> cases = {
      {"unset", false, [](const std::string&) { return std::string(); }},
      // A relative path would name a sound folder from the current directory.
      {"relative path", false,
       [](const std::string& dir) -> std::optional<std::string> {
         // chdir makes "run" resolve from dir; the loop restores the directory through fchdir(cwd)
         // after each case.
         if (!MakeDirectory(dir + "/run", 0700) || chdir(dir.c_str()) != 0) return {};
         return "run";
       }},
      {"missing folder", false, [](const std::string& dir) { return dir + "/run"; }},
      {"open to others", false,
       [](const std::string& dir) -> std::optional<std::string> {
         if (!MakeDirectory(dir + "/run", 0755)) return {};
         return dir + "/run";
       }},
      {"searchable by others", false,
       [](const std::string& dir) -> std::optional<std::string> {
         if (!MakeDirectory(dir + "/run", 0701)) return {};
         return dir + "/run";
       }},
      // Closed to others, yet not the folder the session manager would have made.
      {"read-only for the owner", false,
       [](const std::string& dir) -> std::optional<std::string> {
         if (!MakeDirectory(dir + "/run", 0500)) return {};
         return dir + "/run";
       }},
      {"sticky", false,
       [](const std::string& dir) -> std::optional<std::string> {
         // Closed to others, but the sticky bit means the mode is not exactly 0700.
         if (!MakeDirectory(dir + "/run", 01700)) return {};
         return dir + "/run";
       }},
      {"folder of another user", true,
       [](const std::string& dir) -> std::optional<std::string> {
         if (!MakeDirectory(dir + "/run", 0700) ||
             chown((dir + "/run").c_str(), kOtherUser, kOtherUser) != 0) {
           return {};
         }
         return dir + "/run";
       }},
      {"symlink to a sound folder", false,
       [](const std::string& dir) -> std::optional<std::string> {
         if (!MakeDirectory(dir + "/real", 0700) ||
             symlink((dir + "/real").c_str(), (dir + "/run").c_str()) != 0) {
           return {};
         }
         return dir + "/run";
       }},
      // The trailing slashes would make the open follow the symlink.
      {"symlink to a sound folder, with trailing slashes", false,
       [](const std::string& dir) -> std::optional<std::string> {
         if (!MakeDirectory(dir + "/real", 0700) ||
             symlink((dir + "/real").c_str(), (dir + "/run").c_str()) != 0) {
           return {};
         }
         // Without the slashes the same path is the "symlink to a sound folder" case above.
         return dir + "/run//";
       }},
      {"regular file", false,
       [](const std::string& dir) -> std::optional<std::string> {
         if (!MakeFile(dir + "/run")) return {};
         return dir + "/run";
       }},
      {"lock file of another user", true,
       [](const std::string& dir) -> std::optional<std::string> {
         const std::string lock_file = dir + "/run" + kRuntimeLockFile;
         if (!MakeDirectory(dir + "/run", 0700) || !MakeFile(lock_file) ||
             chown(lock_file.c_str(), kOtherUser, kOtherUser) != 0) {
           return {};
         }
         return dir + "/run";
       }},
      {"symlink instead of the lock file", false,
       [](const std::string& dir) -> std::optional<std::string> {
         if (!MakeDirectory(dir + "/run", 0700) || !MakeFile(dir + "/target") ||
             symlink((dir + "/target").c_str(), (dir + "/run" + kRuntimeLockFile).c_str()) != 0) {
           return {};
         }
         return dir + "/run";
       }},
  };
  // Opened before descriptors_before is taken, so it counts in both readings, and closed only
  // after the final one.
  const int cwd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(cwd, 0);
  const size_t descriptors_before = OpenDescriptorCount();
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && geteuid() != 0) continue;
    const std::string dir = base_ + "/case" + std::to_string(index++);
    ASSERT_TRUE(MakeDirectory(dir, 0755));
    const std::optional<std::string> runtime = c.plant(dir);
    ASSERT_TRUE(runtime.has_value());
    // The first place is taken, so only the runtime folder could hold the lock.
    FlockDeviceLock lock(dir, *runtime);
    // Mode 0777 makes the first place refused.
    ASSERT_TRUE(MakeDirectory(lock.directory(), 0777));

    EXPECT_EQ(lock.Acquire(), DeviceLock::kNoHandle);
    EXPECT_EQ(fchdir(cwd), 0);
  }
  EXPECT_EQ(OpenDescriptorCount(), descriptors_before);
  close(cwd);
}

// Runs in a fresh process (see the death test style below), since the warning
// is given once per process.
TEST_F(FlockLock, SaysOnceThatTheLockIsDegraded) {
  // The threadsafe style reruns the test binary for the death test, so the child starts as a fresh
  // process in which the warning has not yet been given.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    mode_t runtime_mode;  // 0: unset
    const char* reason;   // what the warning gives for the runtime folder
  };
  const std::vector<Case> cases = {
      {"runtime folder unset", 0, "XDG_RUNTIME_DIR is not set"},
      {"runtime folder open to others", 0755, "/run does not have mode 0700"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string sound = base_ + "/sound";
    const std::string taken = base_ + "/taken";
    const std::string good_runtime = base_ + "/good";
    ASSERT_TRUE(MakeDirectory(sound, 0755) && MakeDirectory(taken, 0755) &&
                MakeDirectory(good_runtime, 0700));
    // Left empty for the unset case.
    std::string runtime;
    if (c.runtime_mode != 0) {
      runtime = base_ + "/run";
      ASSERT_TRUE(MakeDirectory(runtime, c.runtime_mode));
    }
    // Both objects have a refused first place and either no runtime folder or one open to others,
    // so their three Acquires between them must print a single line.
    FlockDeviceLock unserialized(taken, runtime);
    FlockDeviceLock also_unserialized(taken, runtime);
    ASSERT_TRUE(MakeDirectory(unserialized.directory(), 0777));
    // Neither the first place nor the runtime folder says anything while it works.
    FlockDeviceLock first_place(sound, runtime);
    FlockDeviceLock runtime_folder(taken, good_runtime);

    // Anchored at both ends and without a newline before the last: one line.
    const std::string expected = std::string(
                                     "^nptarvik6: device lock degraded, key operations run "
                                     "unserialized and the key traffic of several processes may "
                                     "interleave: [^\n]*/taken/\\.gfubqmm_1o-[0-9]+ is open to "
                                     "other users; [^\n]*") +
                                 c.reason + "\n$";
    EXPECT_EXIT(
        {
          for (FlockDeviceLock* lock :
               {&first_place, &runtime_folder, &unserialized, &also_unserialized, &unserialized}) {
            // Release gets kNoHandle for the degraded objects; the working ones come first so any
            // output they gave would break the anchored match.
            lock->Release(lock->Acquire());
          }
          std::error_code ignored;
          std::filesystem::remove_all(base_, ignored);
          _exit(0);
        },
        ::testing::ExitedWithCode(0), expected);
    // _exit skips the child's TearDown, so the child clears its own copy above. The parent clears
    // these paths so the next case's mkdir can create them again.
    std::error_code ignored;
    for (const std::string& path : {sound, taken, good_runtime, runtime}) {
      std::filesystem::remove_all(path, ignored);
    }
  }
}

}  // namespace
}  // namespace nptarvik6::platform
