// Feature-report framing: one report out (report ID 0x02) or one report in
// (report ID 0x01), always at the device's full feature report length, which is
// asked afresh for every report. The transport knows nothing of commands.
#pragma once

#include <cstdint>
#include <span>

#include "platform/hid_bus.h"

namespace nptarvik6::device {

inline constexpr uint8_t kRequestReportId = 0x02;
inline constexpr uint8_t kAnswerReportId = 0x01;
// Reports are framed in a buffer of this size; a device describing longer
// reports is refused rather than overrun.
inline constexpr size_t kReportBufferSize = 512;

// Sends image offsets 1 to `length` after the report ID (offset 0 of the image
// is reserved and never sent); later report bytes are zero. A request longer
// than the report is cut at the report length. False when the report length
// cannot be read, does not fit the report buffer, or the device refuses.
bool SetFeatureReport(platform::HidDevice& device, std::span<const uint8_t> image, int32_t length);

// Fetches one report and copies its offsets 0 to `length` - 1 into `answer`
// (bytes the device did not send read as zero). `answer` is untouched on false.
bool GetFeatureReport(platform::HidDevice& device, std::span<uint8_t> answer, int32_t length);

}  // namespace nptarvik6::device
