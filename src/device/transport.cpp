/*
 * Frames single HID feature reports in a 512-byte stack buffer. A request starts with report ID
 * 0x02 followed by the image's bytes from offset 1, and an answer is fetched with report ID 0x01
 * in the first byte. The two public entry points ask the device for its report length and pass it
 * to SendReport or FetchReport. Those two refuse report lengths too long for the buffer and
 * transfers that do not fit the report.
 */
#include "device/transport.h"

#include <algorithm>
#include <array>

#include "codec/secure_wipe.h"

namespace nptarvik6::device {
// The report length the device describes, or 0 when it is unusable: unreadable,
// too short to carry the report ID, or longer than the report buffer.
size_t UsableReportLength(platform::HidDevice& device) {
  const size_t length = device.FeatureReportLength();
  // Example: a device describing 65 bytes gives 65, while 0 or 600 gives 0, which the fit checks
  // then reject.
  return length >= 1 && length <= kReportBufferSize ? length : 0;
}

bool RequestFits(size_t report_length, int32_t length) {
  // Byte 0 carries the report ID, so a 65-byte report takes a request of at most 64 bytes. A
  // length of zero or below always fits a usable report.
  return report_length >= 1 && (length <= 0 || static_cast<size_t>(length) <= report_length - 1);
}

bool AnswerFits(size_t report_length, int32_t length) {
  // The answer is copied from offset 0, report ID byte included, so all 65 bytes of a 65-byte
  // report may be asked for.
  return report_length >= 1 && (length <= 0 || static_cast<size_t>(length) <= report_length);
}

bool SetFeatureReport(platform::HidDevice& device, std::span<const uint8_t> image, int32_t length) {
  return SendReport(device, UsableReportLength(device), image, length);
}

bool GetFeatureReport(platform::HidDevice& device, std::span<uint8_t> answer, int32_t length) {
  return FetchReport(device, UsableReportLength(device), answer, length);
}

bool SendReport(platform::HidDevice& device, size_t report_length, std::span<const uint8_t> image,
                int32_t length) {
  if (report_length > kReportBufferSize || !RequestFits(report_length, length)) return false;
  std::array<uint8_t, kReportBufferSize> report{};
  report[0] = kRequestReportId;
  if (length >= 1 && !image.empty()) {
    // Copies from image offset 1, at most the image size minus one. Example: a 9-byte image with
    // length 8 fills report bytes 1 to 8; with length 20 it still copies only 8, and the rest of
    // the report stays zero.
    const size_t copied = std::min(static_cast<size_t>(length), image.size() - 1);
    std::copy_n(image.begin() + 1, copied, report.begin() + 1);
  }
  const bool sent = device.SetFeature(std::span(report).first(report_length));
  // Requests carry passwords and calculation key halves.
  codec::SecureWipe(std::span<uint8_t>(report));
  return sent;
}

bool FetchReport(platform::HidDevice& device, size_t report_length, std::span<uint8_t> answer,
                 int32_t length) {
  if (report_length > kReportBufferSize || !AnswerFits(report_length, length)) return false;
  std::array<uint8_t, kReportBufferSize> report{};
  // Byte 0 names the report being asked for.
  report[0] = kAnswerReportId;
  if (!device.GetFeature(std::span(report).first(report_length))) return false;
  if (length >= 1) {
    const size_t copied = std::min(static_cast<size_t>(length), answer.size());
    // The report's byte 0 lands in answer[0]. Copying stops at the shorter of `length` and
    // `answer`.
    std::copy_n(report.begin(), copied, answer.begin());
  }
  return true;
}

}  // namespace nptarvik6::device
