// The report descriptor the FUSE server hands out for a virtual device. The
// virtual bus knows only a feature report length, while the Linux transport
// learns that length from the descriptor (largest feature report in bytes, plus
// one for the report ID byte), so the server makes up a descriptor from which
// exactly that length is read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nptarvik6::virtualkey {

// A vendor-defined application collection with two feature reports (IDs 1 and
// 2) of `feature_report_length` - 1 data bytes each. Lengths from 1 to 65536
// can be described (a length of 1 gives reports without data bytes).
std::vector<uint8_t> SynthesizeReportDescriptor(size_t feature_report_length);

}  // namespace nptarvik6::virtualkey
