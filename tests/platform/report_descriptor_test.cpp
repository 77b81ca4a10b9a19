#include "platform/linux/report_descriptor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace nptarvik6::platform {
namespace {

struct Case {
  const char* name;
  std::vector<uint8_t> descriptor;
  size_t length;
};

// Each shape is a single top-level collection, so every proper prefix of one
// either cuts an item or leaves that collection open.
const std::vector<Case>& Shapes() {
  static const std::vector<Case> shapes = {
      {"vendor device with two numbered 64-byte feature reports",
       {
           0x06, 0x00, 0xFF,  // Usage Page (Vendor 0xFF00)
           0x09, 0x01,        // Usage (1)
           0xA1, 0x01,        // Collection (Application)
           0x15, 0x00,        //   Logical Minimum (0)
           0x26, 0xFF, 0x00,  //   Logical Maximum (255)
           0x75, 0x08,        //   Report Size (8)
           0x85, 0x01,        //   Report ID (1)
           0x95, 0x40,        //   Report Count (64)
           0x09, 0x02,        //   Usage (2)
           0xB1, 0x02,        //   Feature (Data, Var, Abs)
           0x85, 0x02,        //   Report ID (2)
           0x95, 0x40,        //   Report Count (64)
           0x09, 0x03,        //   Usage (3)
           0xB1, 0x02,        //   Feature (Data, Var, Abs)
           0xC0,              // End Collection
       },
       65},
      {"unnumbered 64-byte feature report beside input and output",
       {
           0x06, 0x00, 0xFF,  // Usage Page (Vendor 0xFF00)
           0x09, 0x01,        // Usage (1)
           0xA1, 0x01,        // Collection (Application)
           0x15, 0x00,        //   Logical Minimum (0)
           0x26, 0xFF, 0x00,  //   Logical Maximum (255)
           0x75, 0x08,        //   Report Size (8)
           0x95, 0x40,        //   Report Count (64)
           0x09, 0x02,        //   Usage (2)
           0x81, 0x02,        //   Input (Data, Var, Abs)
           0x09, 0x03,        //   Usage (3)
           0x91, 0x02,        //   Output (Data, Var, Abs)
           0x09, 0x04,        //   Usage (4)
           0xB1, 0x02,        //   Feature (Data, Var, Abs)
           0xC0,              // End Collection
       },
       65},
      {"feature reports of several sizes, a larger input report beside them",
       {
           0x06, 0x00, 0xFF,  // Usage Page (Vendor 0xFF00)
           0x09, 0x01,        // Usage (1)
           0xA1, 0x01,        // Collection (Application)
           0x75, 0x08,        //   Report Size (8)
           0x85, 0x01,        //   Report ID (1)
           0x95, 0x07,        //   Report Count (7)
           0x09, 0x02,        //   Usage (2)
           0xB1, 0x02,        //   Feature (Data, Var, Abs): 7 bytes
           0x85, 0x02,        //   Report ID (2)
           0x95, 0x20,        //   Report Count (32)
           0x09, 0x03,        //   Usage (3)
           0xB1, 0x02,        //   Feature (Data, Var, Abs): 32 bytes, the largest
           0x85, 0x05,        //   Report ID (5)
           0x95, 0x10,        //   Report Count (16)
           0x09, 0x04,        //   Usage (4)
           0xB1, 0x02,        //   Feature (Data, Var, Abs): 16 bytes
           0x85, 0x03,        //   Report ID (3)
           0x95, 0x3F,        //   Report Count (63)
           0x09, 0x05,        //   Usage (5)
           0x81, 0x02,        //   Input (Data, Var, Abs): 63 bytes, not a feature
           0xC0,              // End Collection
       },
       33},
      {"feature bits that do not fill the last byte",
       {
           0x06, 0x00, 0xFF,  // Usage Page (Vendor 0xFF00)
           0x09, 0x01,        // Usage (1)
           0xA1, 0x01,        // Collection (Application)
           0x85, 0x01,        //   Report ID (1)
           0x75, 0x01,        //   Report Size (1)
           0x95, 0x03,        //   Report Count (3)
           0x09, 0x02,        //   Usage (2)
           0xB1, 0x02,        //   Feature (Data, Var, Abs): 3 bits
           0x75, 0x05,        //   Report Size (5)
           0x95, 0x01,        //   Report Count (1)
           0xB1, 0x03,        //   Feature (Const): 5 bits, report 1 is 1 byte
           0x85, 0x02,        //   Report ID (2)
           0x75, 0x04,        //   Report Size (4)
           0x95, 0x05,        //   Report Count (5)
           0x09, 0x03,        //   Usage (3)
           0xB1, 0x02,        //   Feature (Data, Var, Abs): 20 bits, 3 bytes
           0xC0,              // End Collection
       },
       4},
      {"single unnumbered feature bit",
       {
           0x06, 0x00, 0xFF,  // Usage Page (Vendor 0xFF00)
           0x09, 0x01,        // Usage (1)
           0xA1, 0x01,        // Collection (Application)
           0x75, 0x01,        //   Report Size (1)
           0x95, 0x01,        //   Report Count (1)
           0x09, 0x02,        //   Usage (2)
           0xB1, 0x02,        //   Feature (Data, Var, Abs)
           0xC0,              // End Collection
       },
       2},
      {"boot keyboard",
       {
           0x05, 0x01,  // Usage Page (Generic Desktop)
           0x09, 0x06,  // Usage (Keyboard)
           0xA1, 0x01,  // Collection (Application)
           0x05, 0x07,  //   Usage Page (Keyboard)
           0x19, 0xE0,  //   Usage Minimum (224)
           0x29, 0xE7,  //   Usage Maximum (231)
           0x15, 0x00,  //   Logical Minimum (0)
           0x25, 0x01,  //   Logical Maximum (1)
           0x75, 0x01,  //   Report Size (1)
           0x95, 0x08,  //   Report Count (8)
           0x81, 0x02,  //   Input (Data, Var, Abs): modifiers
           0x95, 0x01,  //   Report Count (1)
           0x75, 0x08,  //   Report Size (8)
           0x81, 0x01,  //   Input (Const): reserved byte
           0x95, 0x05,  //   Report Count (5)
           0x75, 0x01,  //   Report Size (1)
           0x05, 0x08,  //   Usage Page (LEDs)
           0x19, 0x01,  //   Usage Minimum (1)
           0x29, 0x05,  //   Usage Maximum (5)
           0x91, 0x02,  //   Output (Data, Var, Abs): LEDs
           0x95, 0x01,  //   Report Count (1)
           0x75, 0x03,  //   Report Size (3)
           0x91, 0x01,  //   Output (Const): padding
           0x95, 0x06,  //   Report Count (6)
           0x75, 0x08,  //   Report Size (8)
           0x15, 0x00,  //   Logical Minimum (0)
           0x25, 0x65,  //   Logical Maximum (101)
           0x05, 0x07,  //   Usage Page (Keyboard)
           0x19, 0x00,  //   Usage Minimum (0)
           0x29, 0x65,  //   Usage Maximum (101)
           0x81, 0x00,  //   Input (Data, Array): key codes
           0xC0,        // End Collection
       },
       0},
      {"mouse",
       {
           0x05, 0x01,  // Usage Page (Generic Desktop)
           0x09, 0x02,  // Usage (Mouse)
           0xA1, 0x01,  // Collection (Application)
           0x09, 0x01,  //   Usage (Pointer)
           0xA1, 0x00,  //   Collection (Physical)
           0x05, 0x09,  //     Usage Page (Button)
           0x19, 0x01,  //     Usage Minimum (1)
           0x29, 0x03,  //     Usage Maximum (3)
           0x15, 0x00,  //     Logical Minimum (0)
           0x25, 0x01,  //     Logical Maximum (1)
           0x95, 0x03,  //     Report Count (3)
           0x75, 0x01,  //     Report Size (1)
           0x81, 0x02,  //     Input (Data, Var, Abs): buttons
           0x95, 0x01,  //     Report Count (1)
           0x75, 0x05,  //     Report Size (5)
           0x81, 0x03,  //     Input (Const): padding
           0x05, 0x01,  //     Usage Page (Generic Desktop)
           0x09, 0x30,  //     Usage (X)
           0x09, 0x31,  //     Usage (Y)
           0x15, 0x81,  //     Logical Minimum (-127)
           0x25, 0x7F,  //     Logical Maximum (127)
           0x75, 0x08,  //     Report Size (8)
           0x95, 0x02,  //     Report Count (2)
           0x81, 0x06,  //     Input (Data, Var, Rel)
           0xC0,        //   End Collection
           0xC0,        // End Collection
       },
       0},
      {"feature report split over items, collections and an interleaved report",
       {
           0x06, 0x00, 0xFF,  // Usage Page (Vendor 0xFF00)
           0x09, 0x01,        // Usage (1)
           0xA1, 0x01,        // Collection (Application)
           0x85, 0x01,        //   Report ID (1)
           0x09, 0x02,        //   Usage (2)
           0xA1, 0x02,        //   Collection (Logical)
           0x75, 0x08,        //     Report Size (8)
           0x95, 0x03,        //     Report Count (3)
           0x09, 0x03,        //     Usage (3)
           0xB1, 0x02,        //     Feature (Data, Var, Abs): 3 bytes
           0x75, 0x04,        //     Report Size (4)
           0x95, 0x01,        //     Report Count (1)
           0xB1, 0x03,        //     Feature (Const): 4 bits of padding
           0x09, 0x04,        //     Usage (4)
           0xA1, 0x02,        //     Collection (Logical)
           0xB1, 0x03,        //       Feature (Const): 4 more bits of padding
           0x75, 0x08,        //       Report Size (8)
           0x95, 0x0A,        //       Report Count (10)
           0x09, 0x05,        //       Usage (5)
           0xB1, 0x02,        //       Feature (Data, Var, Abs): 10 bytes
           0xC0,              //     End Collection
           0xC0,              //   End Collection
           0x85, 0x02,        //   Report ID (2)
           0x95, 0x14,        //   Report Count (20)
           0x09, 0x06,        //   Usage (6)
           0xB1, 0x02,        //   Feature (Data, Var, Abs): report 2 is 20 bytes
           0x85, 0x01,        //   Report ID (1)
           0x09, 0x07,        //   Usage (7)
           0xA1, 0x02,        //   Collection (Logical)
           0x95, 0x0C,        //     Report Count (12)
           0x09, 0x08,        //     Usage (8)
           0xB1, 0x02,        //     Feature (Data, Var, Abs): report 1 reaches 26 bytes
           0xC0,              //   End Collection
           0xC0,              // End Collection
       },
       27},
      {"push and pop set report ID, size and count for a while",
       {
           0x06, 0x00, 0xFF,  // Usage Page (Vendor 0xFF00)
           0x09, 0x01,        // Usage (1)
           0xA1, 0x01,        // Collection (Application)
           0x85, 0x01,        //   Report ID (1)
           0x75, 0x08,        //   Report Size (8)
           0x95, 0x04,        //   Report Count (4)
           0x09, 0x02,        //   Usage (2)
           0xB1, 0x02,        //   Feature (Data, Var, Abs): 4 bytes of report 1
           0xA4,              //   Push
           0x85, 0x02,        //   Report ID (2)
           0x75, 0x10,        //   Report Size (16)
           0x95, 0x32,        //   Report Count (50)
           0x09, 0x03,        //   Usage (3)
           0xB1, 0x02,        //   Feature (Data, Var, Abs): 100 bytes of report 2
           0xA4,              //   Push
           0x85, 0x03,        //   Report ID (3)
           0x95, 0x01,        //   Report Count (1)
           0xB1, 0x02,        //   Feature (Data, Var, Abs): 2 bytes of report 3
           0xB4,              //   Pop
           0xB1, 0x02,        //   Feature (Data, Var, Abs): report 2 reaches 200 bytes
           0xB4,              //   Pop
           0x09, 0x04,        //   Usage (4)
           0xB1, 0x02,        //   Feature (Data, Var, Abs): report 1 reaches 8 bytes
           0xC0,              // End Collection
       },
       201},
      {"long items skipped whole, one holding what reads as main items",
       {
           0x06, 0x00, 0xFF,  // Usage Page (Vendor 0xFF00)
           0x09, 0x01,        // Usage (1)
           0xA1, 0x01,        // Collection (Application)
           0xFE, 0x00, 0x10,  //   Long item (no data, tag 0x10)
           0x75, 0x08,        //   Report Size (8)
           0x95, 0x40,        //   Report Count (64)
           0xFE, 0x08, 0x11,  //   Long item (8 data bytes, tag 0x11):
           0x96, 0x00, 0x10,  //     as an item: Report Count (4096)
           0xB1, 0x02,        //     as an item: Feature
           0xA1, 0x01,        //     as an item: Collection, never closed
           0xB4,              //     as an item: Pop, with nothing pushed
           0x09, 0x02,        //   Usage (2)
           0xB1, 0x02,        //   Feature (Data, Var, Abs): 64 bytes
           0xC0,              // End Collection
       },
       65},
      {"items with 2 and 4 data bytes, little-endian",
       {
           0x06, 0x00, 0xFF,              // Usage Page (Vendor 0xFF00)
           0x09, 0x01,                    // Usage (1)
           0xA1, 0x01,                    // Collection (Application)
           0x87, 0x07, 0x00, 0x00, 0x00,  //   Report ID (7) in 4 bytes
           0x77, 0x08, 0x00, 0x00, 0x00,  //   Report Size (8) in 4 bytes
           0x96, 0x2C, 0x01,              //   Report Count (300) in 2 bytes
           0x09, 0x02,                    //   Usage (2)
           0xB3, 0x02, 0x00, 0x00, 0x00,  //   Feature (Data, Var, Abs) in 4 bytes: 300 bytes
           0x86, 0x08, 0x00,              //   Report ID (8) in 2 bytes
           0x97, 0x90, 0x01, 0x00, 0x00,  //   Report Count (400) in 4 bytes
           0x09, 0x03,                    //   Usage (3)
           0xB2, 0x02, 0x00,              //   Feature (Data, Var, Abs) in 2 bytes: 400 bytes
           0xC0,                          // End Collection
       },
       401},
      {"unnumbered feature before the first report ID, the larger",
       {
           0x06, 0x00, 0xFF,  // Usage Page (Vendor 0xFF00)
           0x09, 0x01,        // Usage (1)
           0xA1, 0x01,        // Collection (Application)
           0x75, 0x08,        //   Report Size (8)
           0x95, 0x30,        //   Report Count (48)
           0x09, 0x02,        //   Usage (2)
           0xB1, 0x02,        //   Feature (Data, Var, Abs): 48 bytes of report 0
           0x85, 0x01,        //   Report ID (1)
           0x95, 0x10,        //   Report Count (16)
           0x09, 0x03,        //   Usage (3)
           0xB1, 0x02,        //   Feature (Data, Var, Abs): 16 bytes of report 1
           0xC0,              // End Collection
       },
       49},
      {"unnumbered feature before the first report ID, the smaller",
       {
           0x06, 0x00, 0xFF,  // Usage Page (Vendor 0xFF00)
           0x09, 0x01,        // Usage (1)
           0xA1, 0x01,        // Collection (Application)
           0x75, 0x08,        //   Report Size (8)
           0x95, 0x10,        //   Report Count (16)
           0x09, 0x02,        //   Usage (2)
           0xB1, 0x02,        //   Feature (Data, Var, Abs): 16 bytes of report 0
           0x85, 0x01,        //   Report ID (1)
           0x95, 0x30,        //   Report Count (48)
           0x09, 0x03,        //   Usage (3)
           0xB1, 0x02,        //   Feature (Data, Var, Abs): 48 bytes of report 1
           0xC0,              // End Collection
       },
       49},
      {"empty descriptor", {}, 0},
  };
  return shapes;
}

TEST(FeatureReportLength, MeasuresDescriptorShapes) {
  for (const Case& c : Shapes()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FeatureReportLength(c.descriptor), c.length);
  }
}

// Each prefix sits in a buffer of exactly its size, so the sanitizer build
// stops on any read past its end.
TEST(FeatureReportLength, RefusesEachProperPrefixWithoutOverreading) {
  for (const Case& c : Shapes()) {
    SCOPED_TRACE(c.name);
    for (size_t size = 0; size < c.descriptor.size(); ++size) {
      const std::vector<uint8_t> prefix(c.descriptor.begin(), c.descriptor.begin() + size);
      EXPECT_EQ(FeatureReportLength(prefix), 0u) << "prefix of " << size << " bytes";
    }
  }
}

// Without collections, only the check of item lengths can refuse these: each
// would be a 64-byte feature report if the cut item were ignored.
TEST(FeatureReportLength, RefusesAnItemCutShort) {
  const std::vector<uint8_t> feature64 = {
      0x75, 0x08,  // Report Size (8)
      0x95, 0x40,  // Report Count (64)
      0xB1, 0x02,  // Feature (Data, Var, Abs)
  };
  ASSERT_EQ(FeatureReportLength(feature64), 65u);

  struct Cut {
    const char* name;
    std::vector<uint8_t> tail;
  };
  const std::vector<Cut> cuts = {
      {"1 data byte missing", {0x95}},
      {"2 data bytes, 1 there", {0x96, 0x01}},
      {"4 data bytes, 3 there", {0x97, 0x01, 0x00, 0x00}},
      {"4 data bytes, none there", {0x97}},
      {"long item without its size", {0xFE}},
      {"long item without its tag", {0xFE, 0x02}},
      {"long item data cut", {0xFE, 0x02, 0x10, 0x00}},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.name);
    std::vector<uint8_t> descriptor = feature64;
    descriptor.insert(descriptor.end(), cut.tail.begin(), cut.tail.end());
    EXPECT_EQ(FeatureReportLength(descriptor), 0u);
  }

  const std::vector<uint8_t> cut_feature = {
      0x75, 0x08,  // Report Size (8)
      0x95, 0x40,  // Report Count (64)
      0xB2, 0x02,  // Feature with 2 data bytes, 1 there
  };
  EXPECT_EQ(FeatureReportLength(cut_feature), 0u);
}

// Descriptors on either side of each limit the kernel enforces.
TEST(FeatureReportLength, HoldsToTheKernelsLimits) {
  const std::vector<Case> cases = {
      {"report ID 0", {0x85, 0x00, 0x75, 0x08, 0x95, 0x40, 0xB1, 0x02}, 0},
      {"report ID item without data", {0x84, 0x75, 0x08, 0x95, 0x40, 0xB1, 0x02}, 0},
      {"report ID 255", {0x85, 0xFF, 0x75, 0x08, 0x95, 0x40, 0xB1, 0x02}, 65},
      {"report ID 256", {0x86, 0x00, 0x01, 0x75, 0x08, 0x95, 0x40, 0xB1, 0x02}, 0},
      {"report size 256", {0x76, 0x00, 0x01, 0x95, 0x02, 0xB1, 0x02}, 65},
      {"report size 257", {0x76, 0x01, 0x01, 0x95, 0x02, 0xB1, 0x02}, 0},
      {"report size 257 set and replaced before use",
       {0x76, 0x01, 0x01, 0x75, 0x08, 0x95, 0x40, 0xB1, 0x02},
       0},
      {"report count 12288", {0x75, 0x01, 0x96, 0x00, 0x30, 0xB1, 0x02}, 1537},
      {"report count 12289", {0x75, 0x01, 0x96, 0x01, 0x30, 0xB1, 0x02}, 0},
      {"feature report of 16383 bytes",
       {
           0x75, 0x08,        // Report Size (8)
           0x96, 0x00, 0x30,  // Report Count (12288)
           0xB1, 0x02,        // Feature
           0x96, 0xFF, 0x0F,  // Report Count (4095)
           0xB1, 0x02,        // Feature
       },
       16384},
      {"feature report of 16383 bytes and a bit",
       {
           0x75, 0x08,        // Report Size (8)
           0x96, 0x00, 0x30,  // Report Count (12288)
           0xB1, 0x02,        // Feature
           0x96, 0xFF, 0x0F,  // Report Count (4095)
           0xB1, 0x02,        // Feature
           0x75, 0x01,        // Report Size (1)
           0x95, 0x01,        // Report Count (1)
           0xB1, 0x02,        // Feature
       },
       0},
      {"feature report of 16384 bytes in one item",
       {
           0x76, 0x00, 0x01,  // Report Size (256)
           0x96, 0x00, 0x02,  // Report Count (512)
           0xB1, 0x02,        // Feature
       },
       0},
      {"input report of 16384 bytes beside a small feature report",
       {
           0x75, 0x08,        // Report Size (8)
           0x95, 0x08,        // Report Count (8)
           0xB1, 0x02,        // Feature
           0x96, 0x00, 0x30,  // Report Count (12288)
           0x81, 0x02,        // Input
           0x96, 0x00, 0x10,  // Report Count (4096)
           0x81, 0x02,        // Input
       },
       0},
      {"two large reports, each under the limit",
       {
           0x75, 0x08,        // Report Size (8)
           0x96, 0x00, 0x30,  // Report Count (12288)
           0x85, 0x01,        // Report ID (1)
           0xB1, 0x02,        // Feature
           0x81, 0x02,        // Input
           0x85, 0x02,        // Report ID (2)
           0xB1, 0x02,        // Feature
       },
       12289},
      {"four pushes and four pops",
       {0xA4, 0xA4, 0xA4, 0xA4, 0xB4, 0xB4, 0xB4, 0xB4, 0x75, 0x08, 0x95, 0x40, 0xB1, 0x02},
       65},
      {"five pushes", {0xA4, 0xA4, 0xA4, 0xA4, 0xA4, 0x75, 0x08, 0x95, 0x40, 0xB1, 0x02}, 0},
      {"pop without push", {0xB4, 0x75, 0x08, 0x95, 0x40, 0xB1, 0x02}, 0},
      {"more pops than pushes", {0xA4, 0xB4, 0xB4, 0x75, 0x08, 0x95, 0x40, 0xB1, 0x02}, 0},
      {"end collection without collection", {0xC0, 0x75, 0x08, 0x95, 0x40, 0xB1, 0x02}, 0},
      {"one end collection too many",
       {0xA1, 0x01, 0xC0, 0xC0, 0x75, 0x08, 0x95, 0x40, 0xB1, 0x02},
       0},
      {"collection left open", {0xA1, 0x01, 0x75, 0x08, 0x95, 0x40, 0xB1, 0x02}, 0},
      {"reserved item type without data", {0x75, 0x08, 0x95, 0x40, 0xB1, 0x02, 0x0C}, 0},
      {"reserved item type with data", {0x75, 0x08, 0x95, 0x40, 0xB1, 0x02, 0x7D, 0x00}, 0},
      {"reserved item type next to the long item prefix",
       {0x75, 0x08, 0x95, 0x40, 0xB1, 0x02, 0xFF, 0x00, 0x00, 0x00, 0x00},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FeatureReportLength(c.descriptor), c.length);
  }
}

}  // namespace
}  // namespace nptarvik6::platform
