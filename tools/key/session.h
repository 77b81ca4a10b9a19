// The bus, lock and code page the key commands run on, and the key the
// command line selects on them.
#pragma once

#include <string>

#include "device/key_operations.h"
#include "device/status.h"
#include "platform/code_page.h"
#include "platform/device_lock.h"
#include "platform/hid_bus.h"
#include "request.h"

namespace nptarvik6::keytool {

// The virtual bus lives in this process alone, so nothing else can take its
// traffic: its lock never waits.
class FreeLock final : public platform::DeviceLock {
 public:
  Handle Acquire() override { return 1; }
  void Release(Handle) override {}
};

// The bus, lock and code page the commands run on.
struct Session {
  platform::HidBus& bus;
  platform::DeviceLock& lock;
  platform::CodePage& code_page;
  bool json = false;

  device::KeyContext key() const { return {bus, lock}; }
};

// The code page of the user's system, for texts the key stores as ANSI.
platform::CodePage& SystemCodePage();

// A session on the platform's bus and lock, which live as long as the process.
Session PlatformSession(bool json);

// The path of the key the request selects: --path as given, --key by search,
// otherwise the empty path (the first attached key).
Status SelectPath(const Session& session, const Request& request, std::string& path);

}  // namespace nptarvik6::keytool
