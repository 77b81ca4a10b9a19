// A virtual bus without an exchange log, a lock that never waits and code page
// 1252, so the figures show the plug-in's own work: not a log growing with
// every report, not other processes (tests running alongside) holding the key
// lock, not the locale of whoever runs the program.
#include "bench_binding.h"

#include "platform/device_lock.h"
#include "platform/linux/iconv_code_page.h"
#include "plugin/product_binding.h"

namespace nptarvik6 {
namespace {

class FreeLock final : public platform::DeviceLock {
 public:
  Handle Acquire() override { return 1; }
  void Release(Handle) override {}
};

}  // namespace

virtualkey::VirtualBus& bench::BenchBus() {
  static virtualkey::VirtualBus bus;
  return bus;
}

plugin::Binding& plugin::ProductBinding() {
  static FreeLock lock;
  static platform::IconvCodePage code_page(1252);
  static Binding binding{bench::BenchBus(), lock, code_page};
  return binding;
}

}  // namespace nptarvik6
