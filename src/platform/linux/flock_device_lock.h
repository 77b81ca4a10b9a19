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
  explicit FlockDeviceLock(std::string_view base_directory = "/tmp") noexcept;

  Handle Acquire() override;
  void Release(Handle handle) override;

  // The per-user directory holding the lock file; empty only when memory ran
  // out while it was built (the lock then always runs unserialized).
  const std::string& directory() const noexcept { return directory_; }

 private:
  std::string directory_;
};

}  // namespace nptarvik6::platform
