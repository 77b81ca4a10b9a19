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

// The device's feature report length when this transport can use it (at
// least the report ID, at most the report buffer), otherwise 0.
size_t UsableReportLength(platform::HidDevice& device);

// Whether a request of `length` bytes after the report ID, or an answer of
// `length` bytes, fits a report of `report_length` bytes. What does not fit is
// refused whole: a request or answer cut to the report would be wrong data.
bool RequestFits(size_t report_length, int32_t length);
bool AnswerFits(size_t report_length, int32_t length);

// Sends image offsets 1 to `length` after the report ID (offset 0 of the image
// is reserved and never sent); later report bytes are zero. False, with
// nothing sent, when the report length is unusable or the request does not
// fit it; false when the device refuses.
bool SetFeatureReport(platform::HidDevice& device, std::span<const uint8_t> image, int32_t length);

// Fetches one report and copies its offsets 0 to `length` - 1 into `answer`
// (bytes the device did not send read as zero). False, with nothing fetched,
// when the report length is unusable or the answer does not fit it. `answer`
// is untouched on false.
bool GetFeatureReport(platform::HidDevice& device, std::span<uint8_t> answer, int32_t length);

// The same two, framed at `report_length`, which the caller has just asked
// the device for (UsableReportLength) for this one report, to check before
// sending that the request and its answer fit. Reading the report descriptor
// or the HID capabilities is a system call; asking twice for one report would
// double it. Never pass a length asked for an earlier report.
bool SendReport(platform::HidDevice& device, size_t report_length, std::span<const uint8_t> image,
                int32_t length);
bool FetchReport(platform::HidDevice& device, size_t report_length, std::span<uint8_t> answer,
                 int32_t length);

}  // namespace nptarvik6::device
