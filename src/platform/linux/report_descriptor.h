// Sizes feature reports on Linux from the HID report descriptor, since hidraw
// has no counterpart of Windows' HIDP_CAPS and the key's exchanges are sized
// as Windows sizes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace nptarvik6::platform {

// The length Windows reports as HIDP_CAPS.FeatureReportByteLength: the largest
// Feature report of any report ID in whole bytes, plus one for the report ID
// byte, which is counted even when the descriptor numbers no reports. 0 when
// the descriptor declares no Feature report, or is truncated, or is one the
// kernel would refuse to parse (no hidraw node could then carry it, so a
// length from it would be a guess). Reads nothing outside `descriptor`.
size_t FeatureReportLength(std::span<const uint8_t> descriptor) noexcept;

}  // namespace nptarvik6::platform
