// The cross-process lock that serializes all key traffic of one user. Every key
// operation opens its own handle, waits, runs its device commands, releases and
// closes. When the lock cannot be set up the operation runs unserialized; a lock
// failure never changes an operation's status.
//
// What happens when a holder dies differs by system. On Linux (flock) the
// kernel releases the lock with the holder's last descriptor, so a crashed
// page never blocks the key. On Windows the lock is a named semaphore, kept
// for programs that share the key under the same name, and a semaphore is not
// abandoned as a mutex is: a holder killed between its wait and its release
// (a browser's plug-in process ended in the middle of a key operation) keeps
// the count taken. If another operation has the semaphore open at that
// moment (it waits for it), the semaphore lives on with its count taken:
// that operation, and every later one of the logon, waits until every
// program with it open has ended; only then is it made anew, free.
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
