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
#include <string>
#include <thread>
#include <vector>

namespace nptarvik6::platform {
namespace {

using Handle = DeviceLock::Handle;

size_t OpenDescriptorCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// Whether another open file description could take the lock right now.
bool LockIsFree(const std::string& lock_file) {
  const int fd = open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);  // drops the probe's own lock
  return free;
}

class FlockDeviceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::TempDir() + "flock_device_lock_XXXXXX";
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    base_ = name;
  }

  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }

  std::string base_;
};

TEST_F(FlockDeviceLockTest, PathDependsOnTheUserIdAlone) {
  const std::string uid = std::to_string(getuid());
  EXPECT_EQ(FlockDeviceLock().directory(), "/tmp/.gfubqmm_1o-" + uid);
  EXPECT_EQ(FlockDeviceLock(base_).directory(), base_ + "/.gfubqmm_1o-" + uid);
}

TEST_F(FlockDeviceLockTest, CreatesDirectoryAndFileForTheOwnerOnly) {
  FlockDeviceLock lock(base_);
  const Handle handle = lock.Acquire();
  ASSERT_NE(handle, DeviceLock::kNoHandle);

  struct stat dir {};
  ASSERT_EQ(lstat(lock.directory().c_str(), &dir), 0);
  EXPECT_TRUE(S_ISDIR(dir.st_mode));
  EXPECT_EQ(dir.st_mode & 07777, 0700u);
  EXPECT_EQ(dir.st_uid, geteuid());

  struct stat file {};
  ASSERT_EQ(lstat((lock.directory() + "/lock").c_str(), &file), 0);
  EXPECT_TRUE(S_ISREG(file.st_mode));
  EXPECT_EQ(file.st_mode & 07777, 0600u);
  EXPECT_EQ(file.st_uid, geteuid());

  // The handle is close-on-exec, so a program the browser starts never inherits the lock.
  EXPECT_NE(fcntl(static_cast<int>(handle), F_GETFD) & FD_CLOEXEC, 0);
  lock.Release(handle);
}

TEST_F(FlockDeviceLockTest, SecondHandleWaitsUntilTheFirstIsReleased) {
  FlockDeviceLock lock(base_);
  const Handle first = lock.Acquire();
  ASSERT_NE(first, DeviceLock::kNoHandle);

  std::atomic<bool> first_released{false};
  std::atomic<bool> second_acquired{false};
  Handle second = DeviceLock::kNoHandle;
  bool acquired_after_release = false;
  std::thread waiter([&] {
    second = lock.Acquire();
    acquired_after_release = first_released.load();
    second_acquired = true;
    lock.Release(second);
  });

  // Gives the waiter time to reach the lock; it must not get past it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(second_acquired.load());
  first_released = true;
  lock.Release(first);
  waiter.join();

  EXPECT_NE(second, DeviceLock::kNoHandle);
  EXPECT_TRUE(acquired_after_release);
}

TEST_F(FlockDeviceLockTest, ManyHoldersNeverOverlapAndLeaveNoDescriptors) {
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
  EXPECT_EQ(OpenDescriptorCount(), descriptors_before);
}

TEST_F(FlockDeviceLockTest, LockOfAKilledHolderIsFreeAgain) {
  FlockDeviceLock lock(base_);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    close(ready[0]);
    const char state = lock.Acquire() != DeviceLock::kNoHandle ? 'L' : 'N';
    if (write(ready[1], &state, 1) != 1) _exit(1);
    for (;;) pause();  // holds the lock until killed
  }
  close(ready[1]);
  char state = 0;
  const bool told = read(ready[0], &state, 1) == 1;
  close(ready[0]);
  const std::string lock_file = lock.directory() + "/lock";
  const bool free_while_held = LockIsFree(lock_file);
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

bool MakeDirectory(const std::string& path, mode_t mode) {
  return mkdir(path.c_str(), mode) == 0 && chmod(path.c_str(), mode) == 0;
}

bool MakeFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  return fd >= 0 && close(fd) == 0;
}

constexpr uid_t kOtherUser = 65534;

TEST_F(FlockDeviceLockTest, RefusesLockSetupsThatOthersCouldTamperWith) {
  struct Case {
    const char* what;
    bool needs_root;  // to give something to another user
    // Plants the setup for the lock directory `dir` below `base`.
    std::function<bool(const std::string& base, const std::string& dir)> plant;
  };
  const std::vector<Case> cases = {
      {"directory of another user", true,
       [](const std::string&, const std::string& dir) {
         return MakeDirectory(dir, 0700) && chown(dir.c_str(), kOtherUser, kOtherUser) == 0;
       }},
      {"directory open to the group", false,
       [](const std::string&, const std::string& dir) { return MakeDirectory(dir, 0770); }},
      {"directory readable by others", false,
       [](const std::string&, const std::string& dir) { return MakeDirectory(dir, 0704); }},
      {"directory searchable by others", false,
       [](const std::string&, const std::string& dir) { return MakeDirectory(dir, 0701); }},
      {"symlink to a directory of ours", false,
       [](const std::string& base, const std::string& dir) {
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
  const size_t descriptors_before = OpenDescriptorCount();
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && geteuid() != 0) continue;
    const std::string base = base_ + "/case" + std::to_string(index++);
    ASSERT_TRUE(MakeDirectory(base, 0755));
    FlockDeviceLock lock(base);
    ASSERT_TRUE(c.plant(base, lock.directory()));

    EXPECT_EQ(lock.Acquire(), DeviceLock::kNoHandle);
    lock.Release(DeviceLock::kNoHandle);
  }
  EXPECT_EQ(OpenDescriptorCount(), descriptors_before);
}

}  // namespace
}  // namespace nptarvik6::platform
