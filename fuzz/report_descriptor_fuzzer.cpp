// The hidraw report-descriptor parser, which reads what a device (or whoever
// plugs one in) describes itself as.
#include <cstdint>
#include <span>
#include <vector>

#include "finding.h"
#include "platform/linux/report_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's size, so that any read past it is caught.
  const std::vector<uint8_t> descriptor(data, data + size);
  const size_t length = nptarvik6::platform::FeatureReportLength(descriptor);
  // The kernel's buffer for one report, report ID included, is 16 KiB.
  nptarvik6::fuzz::Check(length <= 16384, "a feature report longer than the kernel's buffer");
  return 0;
}
