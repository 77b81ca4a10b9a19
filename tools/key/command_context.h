// What a command runs on: the system (bus, lock and code page) and the form of
// its answers, and the key the command line selects on that system.
#pragma once

#include <string>

#include "device/key_operations.h"
#include "device/status.h"
#include "platform/system_binding.h"
#include "request.h"

namespace nptarvik6::keytool {

// The virtual bus lives in this process alone, so nothing else can take its
// traffic: its lock never waits.
class FreeLock final : public platform::DeviceLock {
 public:
  Handle Acquire() override { return 1; }
  void Release(Handle) override {}
};

// The system is the tool's own (platform::BoundSystem(), from the system
// target the tool links) or, with --virtual, a virtual bus made for one
// command line.
struct CommandContext {
  platform::SystemBinding system;
  bool json = false;

  device::KeyContext key() const { return {system.bus, system.lock}; }
};

// The path of the key the request selects: --path as given, --key by search,
// otherwise the empty path (the first attached key).
Status SelectPath(const CommandContext& context, const Request& request, std::string& path);

}  // namespace nptarvik6::keytool
