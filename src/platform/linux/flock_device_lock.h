// The Linux device lock: flock on a per-user lock file, so the kernel drops the
// lock when its holder dies and a crashed page never blocks the key.
#pragma once

#include <string>
#include <string_view>

#include "platform/device_lock.h"

namespace nptarvik6::platform {

class FlockDeviceLock final : public DeviceLock {
 public:
  // The lock lives in `<base_directory>/.gfubqmm_1o-<uid>/lock`. The path
  // depends on the user id alone so that every process of the user meets the
  // same file whatever its environment; tests pass their own base directory.
  // Any other user can plant that directory first, so when it is not sound the
  // lock file is `$XDG_RUNTIME_DIR/.gfubqmm_1o-lock` instead, as read now.
  explicit FlockDeviceLock(std::string_view base_directory = "/tmp") noexcept;

  // As above with the runtime folder given rather than read from the
  // environment; empty stands for an unset XDG_RUNTIME_DIR.
  FlockDeviceLock(std::string_view base_directory, std::string_view runtime_directory) noexcept;

  // When neither place can hold the lock, returns kNoHandle and says so once
  // per process on standard error.
  Handle Acquire() override;
  void Release(Handle handle) override;

  // The per-user directory holding the lock file; empty only when memory ran
  // out while it was built (the lock then tries the runtime folder alone).
  const std::string& directory() const noexcept { return directory_; }

 private:
  std::string directory_;
  std::string runtime_directory_;
};

}  // namespace nptarvik6::platform
