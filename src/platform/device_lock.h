// The cross-process lock that serializes all key traffic of one user. Every key
// operation opens its own handle, waits, runs its device commands, releases and
// closes. When the lock cannot be set up the operation runs unserialized; a lock
// failure never changes an operation's status.
#pragma once

#include <cstdint>

namespace nptarvik6::platform {

class DeviceLock {
 public:
  using Handle = intptr_t;
  static constexpr Handle kNoHandle = -1;

  virtual ~DeviceLock() = default;

  // Opens a handle to the shared lock and waits for it without a time limit.
  // Returns kNoHandle when the lock could not be set up.
  virtual Handle Acquire() = 0;

  // Releases what Acquire returned and closes the handle; kNoHandle is ignored.
  virtual void Release(Handle handle) = 0;
};

// Holds the lock for one scope.
class LockScope {
 public:
  explicit LockScope(DeviceLock& lock) : lock_(lock), handle_(lock.Acquire()) {}
  ~LockScope() { lock_.Release(handle_); }
  LockScope(const LockScope&) = delete;
  LockScope& operator=(const LockScope&) = delete;

 private:
  DeviceLock& lock_;
  DeviceLock::Handle handle_;
};

}  // namespace nptarvik6::platform
