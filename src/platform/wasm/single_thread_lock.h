// The lock of a page's WebAssembly core. The core runs on the page's one
// thread and every key operation runs to its end before the next call, so
// nothing within the page can come in between; nothing outside it reaches
// this bus. A page sharing a key with other pages will take the Web Locks API
// here.
#pragma once

#include "platform/device_lock.h"

namespace nptarvik6::platform {

class SingleThreadLock final : public DeviceLock {
 public:
  static constexpr Handle kHeld = 0;

  Handle Acquire() override { return kHeld; }
  void Release(Handle) override {}
};

}  // namespace nptarvik6::platform
