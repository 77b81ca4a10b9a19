/*
 * Implements each key command as one exchange over HID reports. A command builds a 22-byte
 * zero-filled request image with its code at offset 1 and its parameters from offset 2 on. It then
 * describes the exchange (bytes sent, bytes fetched, the status for a failed fetch) and hands it
 * to Run. Run opens and checks the key, checks the report lengths and then sends and fetches.
 * Afterwards the command decodes the answer as a version byte, big-endian identifier words, a
 * little-endian value, a calculated block with an acknowledge byte, or a leading status byte.
 * Requests that carried a key half or a password are wiped after the exchange.
 */
#include "device/key_commands.h"

#include <algorithm>
#include <array>

#include "codec/secure_wipe.h"
#include "device/transport.h"

namespace nptarvik6::device {
namespace {

// Command codes (request offset 1).
constexpr uint8_t kCodeGetVersion = 0x01;
constexpr uint8_t kCodeGetId = 0x02;
constexpr uint8_t kCodeWriteValue = 0x03;
constexpr uint8_t kCodeWriteValue2 = 0x04;
constexpr uint8_t kCodeGetVersionEx = 0x05;
constexpr uint8_t kCodeCal = 0x08;
constexpr uint8_t kCodeSetCal = 0x09;
constexpr uint8_t kCodeWriteValueNew = 0x0A;
constexpr uint8_t kCodeWriteValue2New = 0x0B;
constexpr uint8_t kCodeCalNew = 0x0C;
constexpr uint8_t kCodeSetCalNew = 0x0D;
constexpr uint8_t kCodeReadMemory = 0x10;
constexpr uint8_t kCodeWriteMemory = 0x11;
constexpr uint8_t kCodeReset = 0x20;

// Request layout: offset 0 is reserved for the report ID.
constexpr size_t kCodeOffset = 1;
constexpr size_t kParameterOffset = 2;
constexpr size_t kMemoryLengthOffset = 4;
constexpr size_t kMemoryPasswordOffset = 5;
constexpr size_t kMemoryDataOffset = 13;
constexpr size_t kRequestImageSize = 22;  // the largest request: 21 bytes after the report ID

// Lengths handed to the transport.
constexpr int32_t kSentCodeOnly = 1;
constexpr int32_t kSentValue = 5;
constexpr int32_t kSentBlock = 9;
constexpr int32_t kSentKeyHalf = 11;       // one zero byte after the half
constexpr int32_t kSentMemoryHeader = 13;  // one zero byte after the password (read)

// Answer layout.
constexpr size_t kAnswerSize = 17;
constexpr int32_t kFetchedVersion = 1;
constexpr int32_t kFetchedId = 8;
constexpr int32_t kFetchedValue = 5;
constexpr int32_t kFetchedBlock = 9;
constexpr int32_t kFetchedStatus = 2;
// Sits right after the eight result bytes of a calculation, which is why a calculation fetches 9
// bytes.
constexpr size_t kAcknowledgeOffset = 8;
constexpr uint8_t kAcknowledge = 0x55;

// Memory bounds as the commands see them.
constexpr int32_t kReadableEnd = 2031;  // address + length may not exceed it
constexpr int32_t kMaxReadLength = 16;
constexpr int32_t kWritableLast = 2048;  // the last byte written may not exceed it
constexpr int32_t kMaxWriteLength = 8;

using RequestImage = std::array<uint8_t, kRequestImageSize>;
using Answer = std::array<uint8_t, kAnswerSize>;

// One exchange: an optional request and an optional answer.
struct Exchange {
  std::span<const uint8_t> request;  // empty: nothing is sent
  // The byte count handed to the transport with the request; the counts line up with the layout
  // from the code byte on, e.g. 11 covers code, half index, eight key bytes and one zero.
  int32_t sent = 0;
  std::span<uint8_t> answer;  // empty: nothing is fetched
  // The number of answer bytes asked for; it must not exceed the answer area's size.
  int32_t fetched = 0;
  // Returned when the answer does not fit or cannot be fetched; key-half, memory and reset
  // commands use kStatusFetchFailed, the others kStatusSendFailed.
  Status fetch_failure = kStatusSendFailed;
};

// Opens the key at `path`, or the first attached key when `path` is empty. A
// path that opens as anything but the key is closed again at once, so a page
// can never make us talk to another device.
std::unique_ptr<platform::HidDevice> OpenKey(platform::HidBus& bus, std::string_view path) {
  // Declared outside the branch because `path` may then view this array's text, so it must live as
  // long as `path` is used.
  platform::KeyPath first_key{};
  if (path.empty()) {
    if (!bus.FindKeyPath(0, first_key)) return nullptr;
    path = platform::PathText(first_key);
  }
  // A text that does not fit a key path cannot name a key.
  if (path.size() >= platform::kKeyPathSize) return nullptr;
  auto device = bus.Open(path);
  platform::HidAttributes attributes;
  // A device whose attributes cannot be read is refused like one with the wrong identifiers;
  // returning drops the unique_ptr and so closes it.
  if (!device || !device->GetAttributes(attributes) ||
      attributes.vendor_id != platform::kKeyVendorId ||
      attributes.product_id != platform::kKeyProductId) {
    return nullptr;
  }
  return device;
}

Status Run(platform::HidBus& bus, std::string_view path, const Exchange& exchange) {
  auto device = OpenKey(bus, path);
  if (!device) return kStatusNoKey;
  // Both directions are checked before anything is sent, so a key whose
  // reports are too short for the command never sees half of it. The length
  // asked for here is the first report's own; the answer after a request asks
  // afresh. One query per report, as the transport alone would make.
  const size_t report_length = UsableReportLength(*device);
  if (!exchange.request.empty() && !RequestFits(report_length, exchange.sent)) {
    return kStatusSendFailed;
  }
  if (!exchange.answer.empty() && !AnswerFits(report_length, exchange.fetched)) {
    return exchange.fetch_failure;
  }
  // With a request the answer comes back as a feature report; without one, FetchReport reads it
  // using the queried report length.
  if (!exchange.request.empty()) {
    if (!SendReport(*device, report_length, exchange.request, exchange.sent)) {
      return kStatusSendFailed;
    }
    if (!exchange.answer.empty() && !GetFeatureReport(*device, exchange.answer, exchange.fetched)) {
      return exchange.fetch_failure;
    }
    return kStatusOk;
  }
  if (!exchange.answer.empty() &&
      !FetchReport(*device, report_length, exchange.answer, exchange.fetched)) {
    return exchange.fetch_failure;
  }
  return kStatusOk;
}

// Zero-filling leaves offset 0 and every unused parameter byte at zero.
RequestImage Request(uint8_t code) {
  RequestImage image{};
  image[kCodeOffset] = code;
  return image;
}

Status GetVersionByte(platform::HidBus& bus, uint8_t code, int32_t& version,
                      std::string_view path) {
  const RequestImage request = Request(code);
  Answer answer{};
  const Status status =
      Run(bus, path, {request, kSentCodeOnly, answer, kFetchedVersion, kStatusSendFailed});
  // Only the first answer byte is the version; `version` is left untouched on failure.
  if (status == kStatusOk) version = answer[0];
  return status;
}

Status WriteValue(platform::HidBus& bus, uint8_t code, uint32_t value, std::string_view path) {
  RequestImage request = Request(code);
  // The value goes little-endian into offsets 2-5, e.g. 0x01020304 becomes 04 03 02 01; the 5
  // bytes sent cover the code and these four.
  for (size_t i = 0; i < 4; ++i) {
    request[kParameterOffset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  return Run(bus, path, {request, kSentValue, {}, 0, kStatusSendFailed});
}

Status Calculate(platform::HidBus& bus, uint8_t code, std::span<const uint8_t, 8> input,
                 std::span<uint8_t, 8> output, std::string_view path) {
  RequestImage request = Request(code);
  // The input is copied into the request before anything is sent, which is what lets `output`
  // share the input's area.
  std::copy(input.begin(), input.end(), request.begin() + kParameterOffset);
  Answer answer{};
  const Status status =
      Run(bus, path, {request, kSentBlock, answer, kFetchedBlock, kStatusSendFailed});
  if (status != kStatusOk) return status;
  // The output is filled before the acknowledge check, so a bad acknowledge still delivers the
  // eight bytes.
  std::copy_n(answer.begin(), output.size(), output.begin());
  return answer[kAcknowledgeOffset] == kAcknowledge ? kStatusOk : kStatusBadAcknowledge;
}

// A zero status byte means the key accepted the command; any other value maps to `refused`.
Status StatusOf(const Answer& answer, Status refused) {
  return answer[0] == 0 ? kStatusOk : refused;
}

Status SetCalculationKeyHalf(platform::HidBus& bus, uint8_t code,
                             std::span<const uint8_t, 8> key_half, uint8_t half_index,
                             std::string_view path) {
  RequestImage request = Request(code);
  // Half index at offset 2, key half at offsets 3-10.
  request[kParameterOffset] = half_index;
  std::copy(key_half.begin(), key_half.end(), request.begin() + kParameterOffset + 1);
  Answer answer{};
  const Status status =
      Run(bus, path, {request, kSentKeyHalf, answer, kFetchedStatus, kStatusFetchFailed});
  // Wiped whatever the outcome, since the image held key material; the answer holds only a status
  // byte.
  codec::SecureWipe(std::span<uint8_t>(request));
  // A transport failure wins; otherwise the key's status byte decides.
  return status != kStatusOk ? status : StatusOf(answer, kStatusKeyRefused);
}

RequestImage MemoryRequest(uint8_t code, int16_t address, int16_t length, Password password) {
  RequestImage request = Request(code);
  // The high address byte carries address bits 8-10 shifted left by one.
  request[kParameterOffset] = static_cast<uint8_t>((address >> 8) * 2);
  request[kParameterOffset + 1] = static_cast<uint8_t>(address & 0xFF);
  // Only the low byte of the length is sent, which the callers' limits of 16 and 8 keep within
  // range.
  request[kMemoryLengthOffset] = static_cast<uint8_t>(length & 0xFF);
  // The eight password bytes fill offsets 5-12.
  std::copy(password.begin(), password.end(), request.begin() + kMemoryPasswordOffset);
  return request;
}

}  // namespace

Status CmdGetVersion(platform::HidBus& bus, int32_t& version, std::string_view path) {
  return GetVersionByte(bus, kCodeGetVersion, version, path);
}

Status CmdGetVersionEx(platform::HidBus& bus, int32_t& version, std::string_view path) {
  return GetVersionByte(bus, kCodeGetVersionEx, version, path);
}

Status CmdGetId(platform::HidBus& bus, uint32_t& first, uint32_t& second, std::string_view path) {
  const RequestImage request = Request(kCodeGetId);
  Answer answer{};
  const Status status =
      Run(bus, path, {request, kSentCodeOnly, answer, kFetchedId, kStatusSendFailed});
  if (status != kStatusOk) return status;
  // The identifier words are big-endian, unlike the little-endian value: bytes 12 34 56 78 give
  // 0x12345678.
  auto big_endian = [&answer](size_t at) {
    return static_cast<uint32_t>(answer[at]) << 24 | static_cast<uint32_t>(answer[at + 1]) << 16 |
           static_cast<uint32_t>(answer[at + 2]) << 8 | answer[at + 3];
  };
  first = big_endian(0);
  second = big_endian(4);
  return kStatusOk;
}

Status CmdWriteValue(platform::HidBus& bus, uint32_t value, std::string_view path) {
  return WriteValue(bus, kCodeWriteValue, value, path);
}

Status CmdWriteValue2(platform::HidBus& bus, uint32_t value, std::string_view path) {
  return WriteValue(bus, kCodeWriteValue2, value, path);
}

Status CmdWriteValueNew(platform::HidBus& bus, uint32_t value, std::string_view path) {
  return WriteValue(bus, kCodeWriteValueNew, value, path);
}

Status CmdWriteValue2New(platform::HidBus& bus, uint32_t value, std::string_view path) {
  return WriteValue(bus, kCodeWriteValue2New, value, path);
}

Status CmdReadValue(platform::HidBus& bus, uint32_t& answer, std::string_view path) {
  Answer fetched{};
  // No request image is given, so Run takes its fetch-only path; only the first four of the five
  // fetched bytes form the value.
  const Status status = Run(bus, path, {{}, 0, fetched, kFetchedValue, kStatusSendFailed});
  if (status != kStatusOk) return status;
  answer = static_cast<uint32_t>(fetched[0]) | static_cast<uint32_t>(fetched[1]) << 8 |
           static_cast<uint32_t>(fetched[2]) << 16 | static_cast<uint32_t>(fetched[3]) << 24;
  return kStatusOk;
}

Status CmdCal(platform::HidBus& bus, std::span<const uint8_t, 8> input,
              std::span<uint8_t, 8> output, std::string_view path) {
  return Calculate(bus, kCodeCal, input, output, path);
}

Status CmdCalNew(platform::HidBus& bus, std::span<const uint8_t, 8> input,
                 std::span<uint8_t, 8> output, std::string_view path) {
  return Calculate(bus, kCodeCalNew, input, output, path);
}

Status CmdSetCal(platform::HidBus& bus, std::span<const uint8_t, 8> key_half, uint8_t half_index,
                 std::string_view path) {
  return SetCalculationKeyHalf(bus, kCodeSetCal, key_half, half_index, path);
}

Status CmdSetCalNew(platform::HidBus& bus, std::span<const uint8_t, 8> key_half, uint8_t half_index,
                    std::string_view path) {
  return SetCalculationKeyHalf(bus, kCodeSetCalNew, key_half, half_index, path);
}

Status CmdReadMemory(platform::HidBus& bus, std::span<uint8_t> data, int16_t address,
                     int16_t length, Password password, std::string_view path) {
  // Checked in this order: the address, then the length, then the end. For example, address 2020
  // with length 16 ends at 2036 and gives kStatusReadPastEnd.
  if (address > kReadableEnd || address < 0) return kStatusAddressOutOfRange;
  if (length > kMaxReadLength) return kStatusLengthTooLarge;
  if (address + length > kReadableEnd) return kStatusReadPastEnd;

  RequestImage request = MemoryRequest(kCodeReadMemory, address, length, password);
  Answer answer{};
  const Status status =
      Run(bus, path, {request, kSentMemoryHeader, answer, 1 + length, kStatusFetchFailed});
  codec::SecureWipe(std::span<uint8_t>(request));
  if (status != kStatusOk) return status;
  // The status byte is checked before any data is copied, so `data` is untouched when the key
  // refuses.
  if (answer[0] != 0) return kStatusReadRefused;
  if (length > 0) {
    // At most `data.size()` bytes are copied, so a short destination gets only a prefix of what
    // was read.
    const size_t copied = std::min(static_cast<size_t>(length), data.size());
    std::copy_n(answer.begin() + 1, copied, data.begin());
  }
  return kStatusOk;
}

Status CmdWriteMemory(platform::HidBus& bus, std::span<const uint8_t> data, int16_t address,
                      int16_t length, Password password, std::string_view path) {
  // Example: address 2041 with length 8 puts the last byte at 2048 and passes, while 2042 would
  // put it at 2049 and is refused.
  if (length > kMaxWriteLength) return kStatusLengthTooLarge;
  if (address + length - 1 > kWritableLast) return kStatusAddressOutOfRange;
  if (address < 0) return kStatusAddressOutOfRange;

  RequestImage request = MemoryRequest(kCodeWriteMemory, address, length, password);
  if (length > 0) {
    // The data starts at offset 13. At most eight bytes fit, ending at offset 20, inside the
    // 22-byte image.
    const size_t copied = std::min(static_cast<size_t>(length), data.size());
    std::copy_n(data.begin(), copied, request.begin() + kMemoryDataOffset);
  }
  Answer answer{};
  const Status status = Run(bus, path,
                            {request, kSentMemoryHeader + std::max<int32_t>(length, 0), answer,
                             kFetchedStatus, kStatusFetchFailed});
  // Wiped after the exchange because the image held the password and the written data.
  codec::SecureWipe(std::span<uint8_t>(request));
  return status != kStatusOk ? status : StatusOf(answer, kStatusKeyRefused);
}

Status CmdReset(platform::HidBus& bus, std::string_view path) {
  const RequestImage request = Request(kCodeReset);
  Answer answer{};
  const Status status =
      Run(bus, path, {request, kSentCodeOnly, answer, kFetchedStatus, kStatusFetchFailed});
  // Reset reports through the key's status byte, like the key-half and memory-write commands.
  return status != kStatusOk ? status : StatusOf(answer, kStatusKeyRefused);
}

}  // namespace nptarvik6::device
