/*
 * Checks that the semaphore-backed device lock serializes work across processes and tracks the
 * named semaphore's count. The first test starts semaphore_holder.exe and handshakes through two
 * named manual-reset events: the holder sets "held" once it owns the lock and waits for the test
 * to set "release". Other tests open the same semaphore by name to watch its count go to 0 on
 * Acquire and back to 1 on Release. They also check that a name unusable as a semaphore yields
 * kNoHandle, and that the default lock uses the shared semaphore.
 */
#include "platform/win32/semaphore_device_lock.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

namespace nptarvik6::platform {
namespace {

using Handle = DeviceLock::Handle;

std::string Unique(const char* what) {
  // The process ID suffix keeps two runs of this program at once from sharing events or
  // semaphores.
  return std::string("nptarvik6-test-") + what + "-" + std::to_string(GetCurrentProcessId());
}

// The helper program is built next to this test program.
std::string HolderProgram() {
  char own[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, own, sizeof(own));
  std::string path(own, length);
  // With no separator in the path, find_last_of returns npos and npos + 1 wraps to 0, so only the
  // bare file name is used.
  return path.substr(0, path.find_last_of("\\/") + 1) + "semaphore_holder.exe";
}

TEST(SemaphoreDeviceLock, ASecondProcessWaitsWhileTheFirstHoldsTheLock) {
  const std::string name = Unique("lock");
  const std::string held_name = Unique("held");
  const std::string release_name = Unique("release");
  const HANDLE held = CreateEventA(nullptr, TRUE, FALSE, held_name.c_str());
  const HANDLE release = CreateEventA(nullptr, TRUE, FALSE, release_name.c_str());
  ASSERT_NE(held, nullptr);
  ASSERT_NE(release, nullptr);

  std::string command =
      "\"" + HolderProgram() + "\" " + name + " " + held_name + " " + release_name;
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION holder{};
  ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &holder))
      << command;
  CloseHandle(holder.hThread);
  // The holder's process handle is in the wait too, so a holder that exits before signalling ends
  // the wait at once with index 1, which fails the assert.
  const HANDLE started[] = {held, holder.hProcess};
  ASSERT_EQ(WaitForMultipleObjects(2, started, FALSE, 60000), static_cast<DWORD>(WAIT_OBJECT_0))
      << "the holder ended or never took the lock";

  SemaphoreDeviceLock lock(name.c_str());
  std::atomic<bool> acquired{false};
  Handle handle = DeviceLock::kNoHandle;
  std::thread waiter([&] {
    handle = lock.Acquire();
    acquired = true;
  });
  // Half a second gives the waiter time to block in Acquire; acquired still false then shows it is
  // waiting.
  Sleep(500);
  EXPECT_FALSE(acquired) << "took the lock while another process held it";

  SetEvent(release);
  waiter.join();
  EXPECT_TRUE(acquired);
  EXPECT_NE(handle, DeviceLock::kNoHandle);
  lock.Release(handle);

  ASSERT_EQ(WaitForSingleObject(holder.hProcess, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD exit_code = 1;
  GetExitCodeProcess(holder.hProcess, &exit_code);
  EXPECT_EQ(exit_code, 0u);
  CloseHandle(holder.hProcess);
  CloseHandle(held);
  CloseHandle(release);
}

TEST(SemaphoreDeviceLock, ReleaseGivesTheCountBackAndClosesTheHandle) {
  const std::string name = Unique("count");
  SemaphoreDeviceLock lock(name.c_str());
  const Handle handle = lock.Acquire();
  ASSERT_NE(handle, DeviceLock::kNoHandle);

  const HANDLE observer = OpenSemaphoreA(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE, FALSE, name.c_str());
  ASSERT_NE(observer, nullptr);
  // A zero-timeout wait times out only while the count is 0; the later successful wait takes the
  // count, so ReleaseSemaphore puts it back before closing.
  EXPECT_EQ(WaitForSingleObject(observer, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "count not 0";
  lock.Release(handle);
  EXPECT_EQ(WaitForSingleObject(observer, 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "count not 1";
  ReleaseSemaphore(observer, 1, nullptr);
  CloseHandle(observer);

  // With the last handle closed the semaphore is gone.
  EXPECT_EQ(OpenSemaphoreA(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// When the semaphore can be neither created nor opened, the operation runs
// unserialized rather than waiting on nothing or failing.
TEST(SemaphoreDeviceLock, ANameThatCannotBeASemaphoreGivesNoHandle) {
  const std::string event_name = Unique("event");
  const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, event_name.c_str());
  ASSERT_NE(event, nullptr);
  const std::string names[] = {
      event_name,                                // taken by an object of another kind
      Unique("no-such-folder") + "\\semaphore",  // in a namespace folder that does not exist
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    SemaphoreDeviceLock lock(name.c_str());
    const Handle handle = lock.Acquire();
    EXPECT_EQ(handle, DeviceLock::kNoHandle);
    // The test also passes kNoHandle to Release, as any caller that got no handle would.
    lock.Release(handle);
  }
  CloseHandle(event);
}

TEST(SemaphoreDeviceLock, TheProductLockIsTheSemaphoreOtherKeyUsersShare) {
  SemaphoreDeviceLock lock;
  const Handle handle = lock.Acquire();
  ASSERT_NE(handle, DeviceLock::kNoHandle);
  const HANDLE shared = OpenSemaphoreA(SYNCHRONIZE, FALSE, "gfubqmm_1o");
  EXPECT_NE(shared, nullptr);
  if (shared != nullptr) {
    // A timeout means the count is 0, so the default lock took this named semaphore.
    EXPECT_EQ(WaitForSingleObject(shared, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(shared);
  }
  lock.Release(handle);
}

}  // namespace
}  // namespace nptarvik6::platform
