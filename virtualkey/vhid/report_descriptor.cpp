/*
 * Builds the bytes of a HID report descriptor: a vendor usage page and application collection,
 * then the same feature report items for IDs 1 and 2, then the collection's end. Each report
 * declares 8-bit fields whose count equals the data bytes, so a reader that adds one byte for the
 * report ID gets back the length it was given.
 */
#include "virtualkey/vhid/report_descriptor.h"

#include <stdexcept>

namespace nptarvik6::virtualkey {
namespace {

// Short item prefixes with their data size bits (0b01 one byte, 0b10 two).
constexpr uint8_t kUsagePage2 = 0x06;
constexpr uint8_t kUsage1 = 0x09;
constexpr uint8_t kCollection1 = 0xA1;
constexpr uint8_t kEndCollection = 0xC0;
constexpr uint8_t kReportId1 = 0x85;
constexpr uint8_t kLogicalMinimum1 = 0x15;
constexpr uint8_t kLogicalMaximum2 = 0x26;
constexpr uint8_t kReportSize1 = 0x75;
constexpr uint8_t kReportCount1 = 0x95;
constexpr uint8_t kReportCount2 = 0x96;
constexpr uint8_t kFeature1 = 0xB1;

constexpr uint8_t kApplication = 0x01;
constexpr uint8_t kDataVariableAbsolute = 0x02;

void AppendFeatureReport(std::vector<uint8_t>& out, uint8_t report_id, size_t data_bytes) {
  out.insert(out.end(), {kReportId1, report_id, kUsage1, report_id, kLogicalMinimum1, 0x00,
                         // 255 needs two bytes: item data is signed for logical extents.
                         kLogicalMaximum2, 0xFF, 0x00, kReportSize1, 8});
  // The one-byte count item covers up to 255 data bytes; larger counts use the two-byte item, low
  // byte first. For example, length 301 gives 300 data bytes, written as kReportCount2, 0x2C,
  // 0x01.
  if (data_bytes <= 0xFF) {
    out.insert(out.end(), {kReportCount1, static_cast<uint8_t>(data_bytes)});
  } else {
    out.insert(out.end(), {kReportCount2, static_cast<uint8_t>(data_bytes & 0xFF),
                           static_cast<uint8_t>(data_bytes >> 8)});
  }
  out.insert(out.end(), {kFeature1, kDataVariableAbsolute});
}

}  // namespace

std::vector<uint8_t> SynthesizeReportDescriptor(size_t feature_report_length) {
  // A length of 0 would underflow data_bytes, and from 65537 up the count no longer fits the
  // two-byte item, so both throw before any byte is built.
  if (feature_report_length < 1 || feature_report_length - 1 > 0xFFFF) {
    throw std::invalid_argument("feature report length cannot be described");
  }
  const size_t data_bytes = feature_report_length - 1;
  std::vector<uint8_t> out = {kUsagePage2, 0x00, 0xFF, kUsage1, 0x01, kCollection1, kApplication};
  AppendFeatureReport(out, 1, data_bytes);
  AppendFeatureReport(out, 2, data_bytes);
  out.push_back(kEndCollection);
  return out;
}

}  // namespace nptarvik6::virtualkey
