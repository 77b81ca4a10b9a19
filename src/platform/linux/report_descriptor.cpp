#include "platform/linux/report_descriptor.h"

#include <algorithm>
#include <array>

namespace nptarvik6::platform {
namespace {

// The kernel's limits. A descriptor past any of them is refused whole, so we
// refuse it too rather than size reports of a device that cannot be there.
constexpr uint32_t kMaxReportSize = 256;     // bits of one field element
constexpr uint32_t kMaxReportCount = 12288;  // HID_MAX_USAGES
constexpr uint32_t kReportIds = 256;
constexpr size_t kGlobalStackDepth = 4;
// The kernel keeps one byte of its 16384-byte buffer for the report ID.
constexpr uint32_t kMaxReportBits = (16384 - 1) * 8;

constexpr uint8_t kLongItemPrefix = 0xFE;

enum ItemType : uint8_t { kMain = 0, kGlobal = 1, kLocal = 2, kReserved = 3 };

enum MainTag : uint8_t {
  kInput = 0x8,
  kOutput = 0x9,
  kCollection = 0xA,
  kFeature = 0xB,
  kEndCollection = 0xC,
};

enum GlobalTag : uint8_t {
  kReportSize = 0x7,
  kReportId = 0x8,
  kReportCount = 0x9,
  kPush = 0xA,
  kPop = 0xB,
};

enum ReportType : size_t { kInputReport, kOutputReport, kFeatureReport, kReportTypes };

struct Globals {
  uint32_t report_size = 0;
  uint32_t report_count = 0;
  // Fields before the first Report ID item go to report 0, as in the kernel,
  // which keeps that report beside the numbered ones when a descriptor mixes
  // both; its length then competes for the largest like any other.
  uint32_t report_id = 0;
};

class Parser {
 public:
  // Each returns false when the kernel would refuse the descriptor.
  bool Main(uint8_t tag) noexcept;
  bool Global(uint8_t tag, uint32_t data) noexcept;
  size_t FeatureLength() const noexcept;

 private:
  bool AddField(ReportType type) noexcept;

  Globals globals_;
  std::array<Globals, kGlobalStackDepth> stack_{};
  size_t stack_depth_ = 0;
  size_t open_collections_ = 0;
  // Input and Output reports are tracked only because the kernel's size limit
  // applies to them as well.
  std::array<std::array<uint32_t, kReportIds>, kReportTypes> report_bits_{};
  bool has_feature_ = false;
};

bool Parser::Main(uint8_t tag) noexcept {
  switch (tag) {
    case kInput:
      return AddField(kInputReport);
    case kOutput:
      return AddField(kOutputReport);
    case kFeature:
      has_feature_ = true;
      return AddField(kFeatureReport);
    case kCollection:
      ++open_collections_;
      return true;
    case kEndCollection:
      if (open_collections_ == 0) return false;
      --open_collections_;
      return true;
    default:
      // The kernel only warns about unknown main tags.
      return true;
  }
}

bool Parser::Global(uint8_t tag, uint32_t data) noexcept {
  switch (tag) {
    case kReportSize:
      globals_.report_size = data;
      return data <= kMaxReportSize;
    case kReportCount:
      globals_.report_count = data;
      return data <= kMaxReportCount;
    case kReportId:
      globals_.report_id = data;
      return data != 0 && data < kReportIds;
    case kPush:
      if (stack_depth_ == stack_.size()) return false;
      stack_[stack_depth_++] = globals_;
      return true;
    case kPop:
      if (stack_depth_ == 0) return false;
      globals_ = stack_[--stack_depth_];
      return true;
    default:
      // Usage page, logical and physical ranges, units: no length depends on them.
      return true;
  }
}

bool Parser::AddField(ReportType type) noexcept {
  // Report ID, size and count were range-checked when set, so the index is in
  // bounds and neither the product nor the sum (at most 131064 + 3145728)
  // can wrap.
  uint32_t& bits = report_bits_[type][globals_.report_id];
  bits += globals_.report_size * globals_.report_count;
  return bits <= kMaxReportBits;
}

size_t Parser::FeatureLength() const noexcept {
  // The kernel refuses a descriptor that leaves a collection open; this also
  // turns away most descriptors cut short on an item boundary.
  if (!has_feature_ || open_collections_ != 0) return 0;
  const auto& feature = report_bits_[kFeatureReport];
  const uint32_t bits = *std::max_element(feature.begin(), feature.end());
  return (bits + 7) / 8 + 1;
}

}  // namespace

size_t FeatureReportLength(std::span<const uint8_t> descriptor) noexcept {
  Parser parser;
  size_t pos = 0;
  const size_t end = descriptor.size();
  while (pos < end) {
    const uint8_t prefix = descriptor[pos++];

    // No long item tag is defined, so none can change a report's length;
    // skipping each whole keeps its data from being read as items.
    if (prefix == kLongItemPrefix) {
      if (end - pos < 2) return 0;
      const size_t data_size = descriptor[pos];
      pos += 2;
      if (end - pos < data_size) return 0;
      pos += data_size;
      continue;
    }

    const size_t size = (prefix & 3) == 3 ? 4 : prefix & 3;
    if (end - pos < size) return 0;
    uint32_t data = 0;
    for (size_t i = 0; i < size; ++i) {
      data |= uint32_t{descriptor[pos + i]} << (8 * i);
    }
    pos += size;

    const auto tag = static_cast<uint8_t>(prefix >> 4);
    switch (static_cast<ItemType>((prefix >> 2) & 3)) {
      case kMain:
        if (!parser.Main(tag)) return 0;
        break;
      case kGlobal:
        if (!parser.Global(tag, data)) return 0;
        break;
      case kLocal:
        // Usages and designators name fields; they do not size them.
        break;
      case kReserved:
        // An item of no defined type leaves the rest of the descriptor in
        // doubt, so no length read from it can be trusted.
        return 0;
    }
  }
  return parser.FeatureLength();
}

}  // namespace nptarvik6::platform
