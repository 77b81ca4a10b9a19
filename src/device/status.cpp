/*
 * Maps each status code to its constant's name and a one-sentence meaning for people, using a
 * fixed table searched in order.
 */
#include "device/status.h"

#include <array>

namespace nptarvik6 {
namespace {

struct StatusEntry {
  Status code;
  StatusInfo info;
};

// Holds one entry per code. A code added to status.h also needs an entry here, or DescribeStatus
// reports it as unknown.
constexpr std::array kStatusTable{
    StatusEntry{kStatusOk, {"kStatusOk", "success"}},
    StatusEntry{
        kStatusBadAcknowledge,
        {"kStatusBadAcknowledge", "the key did not acknowledge the calculation (not 0x55)"}},
    StatusEntry{kStatusTextTooLong,
                {"kStatusTextTooLong", "text or length too long for the key's string area"}},
    StatusEntry{kStatusTooFewArguments,
                {"kStatusTooFewArguments", "the call has fewer arguments than the method takes"}},
    StatusEntry{kStatusEmptyText, {"kStatusEmptyText", "a text argument is empty or not a string"}},
    StatusEntry{kStatusAddressOutOfRange,
                {"kStatusAddressOutOfRange", "memory address out of range"}},
    StatusEntry{kStatusKeyRefused, {"kStatusKeyRefused", "the key refused the command"}},
    StatusEntry{kStatusReadRefused,
                {"kStatusReadRefused", "the key refused the read (wrong read password?)"}},
    StatusEntry{kStatusLengthTooLarge,
                {"kStatusLengthTooLarge", "length too large (read above 16, write above 8)"}},
    StatusEntry{kStatusReadPastEnd,
                {"kStatusReadPastEnd", "the read range runs past the readable area"}},
    StatusEntry{kStatusNoKey,
                {"kStatusNoKey",
                 "no key: none attached, the path does not open as the key, "
                 "or a key search found nothing"}},
    StatusEntry{kStatusSendFailed, {"kStatusSendFailed", "sending the request to the key failed"}},
    StatusEntry{kStatusFetchFailed,
                {"kStatusFetchFailed", "fetching the key's status answer failed"}},
    StatusEntry{kStatusGetIndexOutOfRange,
                {"kStatusGetIndexOutOfRange", "buffer index out of range (read)"}},
    StatusEntry{kStatusSetIndexOutOfRange,
                {"kStatusSetIndexOutOfRange", "buffer index out of range (write)"}},
    StatusEntry{kStatusOutOfMemory,
                {"kStatusOutOfMemory", "a text conversion could not obtain memory"}},
};

}  // namespace

// Searches the table linearly and returns the first entry with the code; in this table each code
// appears only once.
StatusInfo DescribeStatus(Status status) {
  for (const StatusEntry& entry : kStatusTable) {
    if (entry.code == status) return entry.info;
  }
  // Any code not in the table, for example a positive number, gets this fixed description.
  return {"kStatusUnknown", "unknown status"};
}

}  // namespace nptarvik6
