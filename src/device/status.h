// Status codes of every layer. 0 is success, every failure is negative. The
// numbers are part of the page interface (scripts read them through LastError)
// and never change.
#pragma once

#include <cstdint>
#include <string_view>

namespace nptarvik6 {

using Status = int32_t;

inline constexpr Status kStatusOk = 0;
// Device commands.
inline constexpr Status kStatusBadAcknowledge = -20;
inline constexpr Status kStatusAddressOutOfRange = -81;
inline constexpr Status kStatusKeyRefused = -82;
inline constexpr Status kStatusReadRefused = -83;
inline constexpr Status kStatusLengthTooLarge = -87;
inline constexpr Status kStatusReadPastEnd = -88;
inline constexpr Status kStatusNoKey = -92;
inline constexpr Status kStatusSendFailed = -93;
inline constexpr Status kStatusFetchFailed = -94;
// Memory operations.
inline constexpr Status kStatusTextTooLong = -47;
// Script layer.
inline constexpr Status kStatusTooFewArguments = -45;
inline constexpr Status kStatusEmptyText = -46;
inline constexpr Status kStatusGetIndexOutOfRange = -198;
inline constexpr Status kStatusSetIndexOutOfRange = -199;
inline constexpr Status kStatusOutOfMemory = -3000;

struct StatusInfo {
  std::string_view name;     // e.g. "kStatusNoKey"
  std::string_view meaning;  // one sentence for people
};

// Name and meaning of a status; unknown codes get a generic description.
StatusInfo DescribeStatus(Status status);

}  // namespace nptarvik6
