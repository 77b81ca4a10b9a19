#include "virtualkey/vhid/report_descriptor.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/linux/report_descriptor.h"

namespace nptarvik6::virtualkey {
namespace {

TEST(ReportDescriptor, DefaultKeyLengthGivesTheseExactBytes) {
  const std::vector<uint8_t> expected = {
      0x06, 0x00, 0xFF,        // usage page 0xFF00, vendor defined
      0x09, 0x01,              // usage 1
      0xA1, 0x01,              // application collection
      0x85, 0x01,              // report ID 1
      0x09, 0x01,              // usage 1
      0x15, 0x00,              // logical minimum 0
      0x26, 0xFF, 0x00,        // logical maximum 255
      0x75, 0x08,              // report size 8
      0x95, 0x40,              // report count 64
      0xB1, 0x02,              // feature (data, variable, absolute)
      0x85, 0x02, 0x09, 0x02,  // report ID 2, usage 2
      0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40, 0xB1, 0x02,
      0xC0,  // end collection
  };
  EXPECT_EQ(SynthesizeReportDescriptor(65), expected);
}

// The hidraw bus reads the length back with the product's own parser.
TEST(ReportDescriptor, TheHidrawBusReadsBackEveryLength) {
  // 16384 is past the largest report the kernel accepts (16383 bytes).
  for (size_t length = 1; length <= 4096; ++length) {
    const std::vector<uint8_t> descriptor = SynthesizeReportDescriptor(length);
    ASSERT_EQ(platform::FeatureReportLength(descriptor), length) << length;
  }
}

TEST(ReportDescriptor, RefusesLengthsItCannotDescribe) {
  for (size_t length : {size_t{0}, size_t{65537}}) {
    EXPECT_THROW(SynthesizeReportDescriptor(length), std::invalid_argument) << length;
  }
}

}  // namespace
}  // namespace nptarvik6::virtualkey
