// The binding of the in-process plug-in the benchmarks drive, and the page
// they drive it through.
#pragma once

#include <cstdint>
#include <string>

#include "device/status.h"
#include "headless_browser/browser.h"
#include "virtualkey/virtual_bus.h"

namespace nptarvik6::bench {

// The bus the plug-in sees; a benchmark puts its keys on it before the first
// call.
virtualkey::VirtualBus& BenchBus();

// The lock the plug-in's key operations take. kFree never waits and costs
// nothing, so figures show the plug-in alone; kFlock is the Linux product's own
// lock, every Acquire opening, checking and locking its file exactly as in a
// browser, but in a folder of this program's own under /tmp, so that no other
// process (tests running alongside, a browser with the real plug-in) can make
// it wait.
enum class LockKind { kFree, kFlock };

// Takes effect from the next key operation on; the free lock is in use until
// the first call. False, with `error`, when the flock lock cannot be set up
// (it would then run key operations unserialized and time nothing).
bool UseLock(LockKind kind, std::string& error);

// How many times the plug-in has taken the lock in use since the program
// started, whichever kind it was.
uint64_t LockAcquisitions();

// One page with one plug-in instance under the headless host, its key found
// with FindPort(0) on a bus set up with the virtual plug-in's default key.
class BenchPage {
 public:
  bool Open(std::string& error);
  // Ends the instance and the page; false when the host saw a broken rule or
  // a leak.
  bool Close();

  // The scripted object's LastError as a page would read it; never a status
  // when it cannot be read, so it matches no expectation.
  Status LastError();

  headless::Browser browser;
  headless::ScriptValue key;
  std::string path;

 private:
  headless::PluginLibrary library_;
  NPP instance_ = nullptr;
  NPIdentifier last_error_id_ = nullptr;
};

}  // namespace nptarvik6::bench
