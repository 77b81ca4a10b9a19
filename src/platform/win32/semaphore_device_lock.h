// The Windows device lock: a named semaphore of count 1 in the logon's local
// namespace, shared with every other program that serializes its use of the
// key under the same name. A holder that dies without releasing it leaves the
// waiters blocked (see device_lock.h): the name and kind are what the other
// programs share, so they stay.
#pragma once

#include "platform/device_lock.h"

namespace nptarvik6::platform {

class SemaphoreDeviceLock final : public DeviceLock {
 public:
  static constexpr char kName[] = "gfubqmm_1o";

  // Tests pass names of their own, so they never meet a key user's semaphore.
  // The name is not copied: it must outlive the lock.
  explicit SemaphoreDeviceLock(const char* name = kName) noexcept : name_(name) {}

  // Creates or opens the semaphore and waits for it without a time limit.
  // kNoHandle when it can be neither created nor opened (say the name belongs
  // to an object of another kind): the operation then runs unserialized.
  Handle Acquire() override;
  void Release(Handle handle) override;

 private:
  const char* name_;
};

}  // namespace nptarvik6::platform
