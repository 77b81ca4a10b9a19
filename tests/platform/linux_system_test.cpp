// The Linux product's system (nptarvik6_system_linux): the hidraw bus in its
// product form, Linux's own lock and the code page of the locale, one of each
// for the whole process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

#include "platform/linux/flock_device_lock.h"
#include "platform/linux/hidraw_bus.h"
#include "platform/linux/iconv_code_page.h"
#include "platform/system_binding.h"

namespace nptarvik6::platform {
namespace {

TEST(LinuxSystem, IsOneSystemForTheWholeProcess) {
  const SystemBinding& system = BoundSystem();
  EXPECT_EQ(&BoundSystem(), &system);
  EXPECT_NE(dynamic_cast<HidrawBus*>(&system.bus), nullptr);
  EXPECT_NE(dynamic_cast<FlockDeviceLock*>(&system.lock), nullptr);
  EXPECT_NE(dynamic_cast<IconvCodePage*>(&system.code_page), nullptr);
  // A virtual variant in the same process locks and converts with the same
  // objects, so its traffic and the product's are serialized alike.
  HidrawBus other_bus;
  const SystemBinding native = NativeBinding(other_bus);
  EXPECT_EQ(&native.bus, &other_bus);
  EXPECT_EQ(&native.lock, &system.lock);
  EXPECT_EQ(&native.code_page, &system.code_page);
}

// Only test systems accept the regular files a FUSE server shows as hidraw
// nodes: a page must not make the product open a file of its choosing.
TEST(LinuxSystem, RefusesRegularFiles) {
  char pattern[] = "/tmp/nptarvik6-system-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  const std::string file = folder + "/hidraw0";
  std::FILE* made = std::fopen(file.c_str(), "w");
  ASSERT_NE(made, nullptr);
  std::fclose(made);
  EXPECT_EQ(BoundSystem().bus.Open(file), nullptr);
  // The same file is a node to a test system's bus, so the refusal above is
  // the product's rule and not a file that cannot be opened.
  HidrawBus test_bus(folder, HidrawBus::Nodes::kAlsoRegularFilesForTests);
  EXPECT_NE(test_bus.Open(file), nullptr);
  std::filesystem::remove_all(folder);
}

// The code page is read from LC_CTYPE at each conversion (the browser may set
// its locale after loading the plug-in), never fixed when the system is made.
TEST(LinuxSystem, CodePageFollowsTheLocaleOfEachConversion) {
  CodePage& code_page = BoundSystem().code_page;
  struct Case {
    const char* locale;
    const char* utf8;
    const char* ansi;
  };
  const Case cases[] = {
      {"C.UTF-8", "\xC3\xA9", "\xE9"},      // é in 1252
      {"ru_RU.UTF-8", "\xD0\x96", "\xC6"},  // Ж in 1251
      {"C", "\xD0\x96", "?"},               // Ж is not in 1252
      {"ru_RU.UTF-8", "\xC3\xA9", "?"},     // é is not in 1251
  };
  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  int converted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    if (std::setlocale(LC_CTYPE, c.locale) == nullptr) continue;
    std::string ansi;
    ASSERT_TRUE(code_page.Utf8ToAnsi(c.utf8, ansi));
    EXPECT_EQ(ansi, c.ansi);
    ++converted;
  }
  std::setlocale(LC_CTYPE, before.c_str());
  if (converted < static_cast<int>(std::size(cases)))
    GTEST_SKIP() << "no Cyrillic locale installed (LOCPATH)";
}

}  // namespace
}  // namespace nptarvik6::platform
