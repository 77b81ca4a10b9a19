// A virtual bus without an exchange log, a lock that never waits unless a
// benchmark asks for the real one, and code page 1252, so the figures show the
// plug-in's own work: not a log growing with every report, not other processes
// (tests running alongside) holding the key lock, not the locale of whoever
// runs the program.
#include "bench_binding.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/device_lock.h"
#include "platform/linux/flock_device_lock.h"
#include "platform/linux/iconv_code_page.h"
#include "platform/system_binding.h"
#include "virtualkey/virtual_setup.h"

extern "C" NPError NP_Initialize(NPNetscapeFuncs* browser_funcs, NPPluginFuncs* plugin_funcs);
extern "C" NPError NP_Shutdown();
extern "C" const char* NP_GetMIMEDescription();
extern "C" NPError NP_GetValue(void* future, NPPVariable variable, void* value);

namespace nptarvik6 {
namespace {

class FreeLock final : public platform::DeviceLock {
 public:
  Handle Acquire() override { return 1; }
  void Release(Handle) override {}
};

// The real lock in a folder made for this run, removed again at exit: the
// product's folder under /tmp is shared with every other user of the key.
class PrivateFlockLock {
 public:
  bool Set(std::string& error) {
    if (lock_) return true;
    std::string pattern = "/tmp/nptarvik6-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      error = std::string("cannot make a folder for the lock: ") + std::strerror(errno);
      return false;
    }
    base_ = pattern;
    // No runtime folder: a lock that cannot use its first place must fail
    // here rather than be timed somewhere else.
    lock_.emplace(base_, "");
    const platform::DeviceLock::Handle handle = lock_->Acquire();
    if (handle == platform::DeviceLock::kNoHandle) {
      error = "the flock lock cannot be taken in " + base_;
      return false;
    }
    lock_->Release(handle);
    return true;
  }

  platform::DeviceLock& lock() { return *lock_; }

  ~PrivateFlockLock() {
    if (base_.empty()) return;
    if (lock_) {
      unlink((lock_->directory() + "/lock").c_str());
      rmdir(lock_->directory().c_str());
    }
    rmdir(base_.c_str());
  }

 private:
  std::string base_;
  std::optional<platform::FlockDeviceLock> lock_;
};

// What the plug-in is bound to: whichever lock the running benchmark chose,
// counting how often it is taken (an increment, nothing a figure could see).
class SwitchableLock final : public platform::DeviceLock {
 public:
  Handle Acquire() override {
    ++acquisitions_;
    return active_->Acquire();
  }
  void Release(Handle handle) override { active_->Release(handle); }

  void UseFree() { active_ = &free_; }
  void Use(platform::DeviceLock& lock) { active_ = &lock; }
  uint64_t acquisitions() const { return acquisitions_; }

 private:
  FreeLock free_;
  platform::DeviceLock* active_ = &free_;
  uint64_t acquisitions_ = 0;
};

SwitchableLock& BenchLock() {
  static SwitchableLock lock;
  return lock;
}

// The plug-in greets a new instance on standard output; sent to standard error
// instead, it cannot spoil a machine-readable report (--benchmark_format=json).
class StdoutToStderr {
 public:
  StdoutToStderr() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    if (saved_ >= 0) dup2(STDERR_FILENO, STDOUT_FILENO);
  }
  ~StdoutToStderr() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
    }
  }
  StdoutToStderr(const StdoutToStderr&) = delete;
  StdoutToStderr& operator=(const StdoutToStderr&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace

virtualkey::VirtualBus& bench::BenchBus() {
  static virtualkey::VirtualBus bus;
  return bus;
}

bool bench::UseLock(LockKind kind, std::string& error) {
  SwitchableLock& lock = BenchLock();
  if (kind == LockKind::kFree) {
    lock.UseFree();
    return true;
  }
  static PrivateFlockLock flock_lock;
  if (!flock_lock.Set(error)) return false;
  lock.Use(flock_lock.lock());
  return true;
}

uint64_t bench::LockAcquisitions() { return BenchLock().acquisitions(); }

bool bench::BenchPage::Open(std::string& error) {
  const StdoutToStderr quiet;
  if (!virtualkey::ApplySetup(virtualkey::kDefaultSetup, BenchBus(), error)) return false;
  library_.initialize = NP_Initialize;
  library_.shutdown = NP_Shutdown;
  library_.mime_description = NP_GetMIMEDescription;
  library_.get_value = NP_GetValue;
  if (browser.Initialize(library_) != NPERR_NO_ERROR) {
    error = "NP_Initialize failed";
    return false;
  }
  instance_ = browser.NewInstance();
  if (instance_ == nullptr) {
    error = "NPP_New failed";
    return false;
  }
  key = browser.ScriptableObject(instance_);
  if (!key.is_object()) {
    error = "no scriptable object";
    return false;
  }
  last_error_id_ = browser.table().getstringidentifier("LastError");
  const headless::CallResult found =
      browser.Call(key, "FindPort", {headless::ScriptValue::Number(0)});
  if (!found.ok || !found.value.is_string() || LastError() != kStatusOk) {
    error = "FindPort(0) found no key";
    return false;
  }
  path = found.value.text;
  return true;
}

bool bench::BenchPage::Close() {
  const StdoutToStderr quiet;
  key = headless::ScriptValue::Void();
  if (instance_ != nullptr) browser.DestroyInstance(instance_);
  instance_ = nullptr;
  browser.UnloadPage();
  browser.Shutdown(library_);
  bool clean = true;
  for (const std::string& problem : browser.Problems()) {
    std::fprintf(stderr, "host: %s\n", problem.c_str());
    clean = false;
  }
  return clean;
}

Status bench::BenchPage::LastError() {
  NPVariant value{};
  if (!key.object->_class->getProperty(key.object, last_error_id_, &value) ||
      value.type != NPVariantType_Int32) {
    browser.table().releasevariantvalue(&value);
    return kStatusOk + 1;
  }
  return value.value.intValue;
}

const platform::SystemBinding& platform::BoundSystem() {
  static platform::IconvCodePage code_page(1252);
  static const SystemBinding system{bench::BenchBus(), BenchLock(), code_page};
  return system;
}

}  // namespace nptarvik6
