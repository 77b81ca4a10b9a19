#include "platform/win32/semaphore_device_lock.h"

#include <windows.h>

namespace nptarvik6::platform {
namespace {

HANDLE ToSemaphore(DeviceLock::Handle handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

DeviceLock::Handle SemaphoreDeviceLock::Acquire() {
  // The counts take effect only for the process that creates the semaphore;
  // everyone else opens the existing one.
  const HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 1, name_);
  if (semaphore == nullptr) return kNoHandle;
  // Its result is not looked at: a semaphore is never abandoned, and a wait
  // that fails leaves the operation unserialized, which is all it could do.
  WaitForSingleObject(semaphore, INFINITE);
  return reinterpret_cast<Handle>(semaphore);
}

void SemaphoreDeviceLock::Release(Handle handle) {
  if (handle == kNoHandle) return;
  ReleaseSemaphore(ToSemaphore(handle), 1, nullptr);
  CloseHandle(ToSemaphore(handle));
}

}  // namespace nptarvik6::platform
