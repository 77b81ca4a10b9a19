// Holds the device lock in a process of its own for the lock tests:
//   semaphore_holder LOCK_NAME HELD_EVENT RELEASE_EVENT
// takes the lock named LOCK_NAME, signals HELD_EVENT, waits for RELEASE_EVENT
// (at most a minute, so a failed test leaves nothing behind), then releases.
#include <windows.h>

#include <cstdio>

#include "platform/win32/semaphore_device_lock.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: semaphore_holder LOCK_NAME HELD_EVENT RELEASE_EVENT\n");
    return 2;
  }
  const HANDLE held = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[2]);
  const HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, argv[3]);
  if (held == nullptr || release == nullptr) return 3;
  nptarvik6::platform::SemaphoreDeviceLock lock(argv[1]);
  const auto handle = lock.Acquire();
  if (handle == nptarvik6::platform::DeviceLock::kNoHandle) return 4;
  SetEvent(held);
  const DWORD waited = WaitForSingleObject(release, 60000);
  lock.Release(handle);
  CloseHandle(held);
  CloseHandle(release);
  return waited == WAIT_OBJECT_0 ? 0 : 5;
}
