// The system of the in-process plug-in under test: a virtual bus the tests
// can look into, a lock that checks its balance, and code page 1252.
#if defined(_WIN32)
#include "platform/win32/win32_code_page.h"
#else
#include "platform/linux/iconv_code_page.h"
#endif
#include "platform/system_binding.h"
#include "plugin_fixture.h"

namespace nptarvik6 {

testing::CountingLock& testing::TestLock() {
  static CountingLock lock;
  return lock;
}

virtualkey::VirtualBus& testing::TestBus() {
  // The tests assert what reached the wire, so this bus keeps its log.
  static virtualkey::VirtualBus& bus = []() -> virtualkey::VirtualBus& {
    static virtualkey::VirtualBus instance;
    instance.EnableLog();
    return instance;
  }();
  return bus;
}

const platform::SystemBinding& platform::BoundSystem() {
#if defined(_WIN32)
  // Windows converts with the system's ANSI code page only; Wine's is 1252.
  static platform::Win32CodePage code_page;
#else
  static platform::IconvCodePage code_page(1252);
#endif
  static const SystemBinding system{testing::TestBus(), testing::TestLock(), code_page};
  return system;
}

}  // namespace nptarvik6
