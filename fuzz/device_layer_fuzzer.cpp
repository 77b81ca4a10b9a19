// The device layer (key operations, key commands, key searches and the report
// framing) against a key whose every answer the input chooses: whether
// discovery finds it and under which path, whether it opens, what it says it
// is, how long it says its reports are, whether it takes a request and what it
// answers. Whatever the key says, after every operation the layer must have
// held the lock once at a time and released it, closed every device it opened,
// framed every report at the length the device described just then, talked
// only to a device that said it is the key, returned a status it can return,
// and built its results only from what the key delivered.
//
// Input layout: the number of operations and the operations themselves come
// first (from the end of the input), then per operation its arguments and the
// key's answers as the layer asks for them. An input that runs out leaves a
// key that is found, opens, and answers every request plainly with success, so
// every input ends.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/hex.h"
#include "device/key_commands.h"
#include "device/key_operations.h"
#include "device/status.h"
#include "device/transport.h"
#include "finding.h"
#include "platform/device_lock.h"
#include "platform/hid_bus.h"

namespace {

using namespace nptarvik6;

using fuzz::Check;

using Bytes = std::vector<uint8_t>;

// The key's protocol as the key sees it: command codes at request offset 1,
// and how many bytes after the report ID each request and answer carries.
enum Code : uint8_t {
  kGetVersion = 0x01,
  kGetId = 0x02,
  kWriteValue = 0x03,
  kWriteValue2 = 0x04,
  kGetVersionEx = 0x05,
  kCal = 0x08,
  kSetCal = 0x09,
  kWriteValueNew = 0x0A,
  kWriteValue2New = 0x0B,
  kCalNew = 0x0C,
  kSetCalNew = 0x0D,
  kReadMemory = 0x10,
  kWriteMemory = 0x11,
  kReset = 0x20,
};
constexpr uint8_t kAcknowledge = 0x55;
constexpr size_t kAcknowledgeOffset = 8;
// The most an answer ever carries that the layer reads.
constexpr size_t kAnswerBytes = 17;

bool IsValueWrite(uint8_t code) {
  return code == kWriteValue || code == kWriteValue2 || code == kWriteValueNew ||
         code == kWriteValue2New;
}

// Request bytes after the report ID, or nullopt for a code the key does not know.
std::optional<size_t> RequestLength(std::span<const uint8_t> report) {
  switch (report[1]) {
    case kGetVersion:
    case kGetVersionEx:
    case kGetId:
    case kReset:
      return 1;
    case kWriteValue:
    case kWriteValue2:
    case kWriteValueNew:
    case kWriteValue2New:
      return 5;
    case kCal:
    case kCalNew:
      return 9;
    case kSetCal:
    case kSetCalNew:
      return 11;
    case kReadMemory:
      return 13;
    case kWriteMemory:
      return report.size() > 4 ? 13 + size_t{report[4]} : 13;
    default:
      return std::nullopt;
  }
}

// Answer bytes the command reads; `code` is nullopt for the bare value fetch.
size_t AnswerLength(std::optional<uint8_t> code, std::span<const uint8_t> request) {
  if (!code) return 5;
  switch (*code) {
    case kGetVersion:
    case kGetVersionEx:
      return 1;
    case kGetId:
      return 8;
    case kCal:
    case kCalNew:
      return 9;
    case kReadMemory:
      return 1 + size_t{request[4]};
    default:
      return 2;
  }
}

uint32_t LittleWord(std::span<const uint8_t> bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}

uint32_t BigWord(std::span<const uint8_t> bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 |
         uint32_t{bytes[3]};
}

// Memory requests carry address bits 8-10 shifted left by one, then the low byte.
int32_t MemoryAddress(const Bytes& request) {
  Check((request[2] & 1) == 0, "a memory address with bit 0 of its high byte set");
  return (int32_t{request[2]} >> 1) << 8 | request[3];
}
int32_t MemoryLength(const Bytes& request) { return request[4]; }
std::span<const uint8_t> MemoryPassword(const Bytes& request) {
  return std::span(request).subspan(5, 8);
}

bool Equal(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// One device as the layer opened it. Kept after it is closed, so that the
// checks can read the whole exchange.
struct Conversation {
  std::string path;
  bool closed = false;
  bool is_key = false;              // the latest attribute answer named the key
  std::optional<size_t> described;  // the latest report length answer
  std::optional<Bytes> request;     // what SetFeature was given
  bool request_taken = false;
  std::optional<Bytes> answer;  // what GetFeature delivered (when it did)
  bool answer_asked = false;
};

struct Lookup {
  int32_t index;
  bool found;
  std::string path;
};

// What the operation under test was given, for the checks made while it runs.
struct Expectation {
  // The path the page named; unset when the operation names none (searches)
  // or named the empty path, which means the first attached key.
  std::optional<std::string> page_path;
  bool search = false;
};

class FuzzedDevice;

// The bus and the lock, both answering as the input says and both recording
// what the layer did with them.
class FuzzedKey final : public platform::HidBus, public platform::DeviceLock {
 public:
  explicit FuzzedKey(FuzzedDataProvider& input) : input_(input) {}

  void Begin(Expectation expectation) {
    expectation_ = std::move(expectation);
    conversations.clear();
    lookups.clear();
    acquisitions = 0;
    fresh_lookup_ = false;
  }

  // What must hold between operations whatever happened in them.
  void CheckSettled() const {
    Check(depth_ == 0, "the lock is still held after the operation");
    Check(live_ == 0, "a device is still open after the operation");
  }

  // HidBus.
  bool FindKeyPath(int32_t index, platform::KeyPath& path) override {
    CheckTraffic();
    Check(!expectation_.page_path, "looked for a key although the page named one");
    // Negative indices are never found; a failed lookup may leave anything in
    // the area, even no terminator, as its content is undefined then.
    const uint8_t choice = input_.ConsumeIntegralInRange<uint8_t>(0, 15);
    if (index < 0 || choice >= 13) {
      path.fill(static_cast<char>(choice == 15 ? '\xFF' : 0));
      lookups.push_back({index, false, {}});
      return false;
    }
    std::string text = "/dev/hidraw" + std::to_string(index);
    if (choice == 11) {
      text = input_.ConsumeRandomLengthString(platform::kKeyPathSize + 40);
      text = text.substr(0, std::min(text.find('\0'), platform::kKeyPathSize - 1));
      if (text.empty()) text = "?";  // no bus hands out an empty path
    } else if (choice == 12) {
      // The longest path a KeyPath carries, in the Windows form.
      text = R"(\\?\hid#vid_3689&pid_3689#)";
      text.resize(platform::kKeyPathSize - 1, 'x');
    }
    Check(platform::StorePath(text, path), "a harness path does not fit");
    lookups.push_back({index, true, text});
    fresh_lookup_ = true;
    return true;
  }

  std::unique_ptr<platform::HidDevice> Open(std::string_view path) override;

  // DeviceLock.
  Handle Acquire() override {
    Check(depth_ == 0, "the lock was taken while already held");
    ++depth_;
    ++acquisitions;
    // Sometimes the lock cannot be set up, and the operation runs unserialized.
    held_ = input_.ConsumeIntegralInRange<uint8_t>(0, 15) == 15 ? kNoHandle : ++handles_;
    return held_;
  }
  void Release(Handle handle) override {
    Check(depth_ == 1, "the lock was released while not held");
    Check(handle == held_, "the lock was released with another handle than it gave");
    --depth_;
  }

  void CheckTraffic() const { Check(depth_ == 1, "key traffic outside the lock"); }

  std::vector<Conversation> conversations;
  std::vector<Lookup> lookups;
  int acquisitions = 0;

 private:
  friend class FuzzedDevice;

  FuzzedDataProvider& input_;
  Expectation expectation_;
  bool fresh_lookup_ = false;
  int live_ = 0;
  int depth_ = 0;
  Handle held_ = kNoHandle;
  Handle handles_ = 100;
};

class FuzzedDevice final : public platform::HidDevice {
 public:
  FuzzedDevice(FuzzedKey& key, size_t index) : key_(key), index_(index) { ++key_.live_; }
  ~FuzzedDevice() override {
    Check(!self().closed, "a device was closed twice");
    self().closed = true;
    --key_.live_;
  }
  FuzzedDevice(const FuzzedDevice&) = delete;
  FuzzedDevice& operator=(const FuzzedDevice&) = delete;

  bool GetAttributes(platform::HidAttributes& attributes) override {
    Usable();
    FuzzedDataProvider& input = key_.input_;
    // A refusal still fills in the key's numbers, which must not be believed.
    attributes = {platform::kKeyVendorId, platform::kKeyProductId};
    bool answered = true;
    switch (input.ConsumeIntegralInRange<uint8_t>(0, 15)) {
      case 12:
        answered = false;
        break;
      case 13:
        attributes.vendor_id = input.ConsumeIntegral<uint16_t>();
        break;
      case 14:
        attributes.product_id = input.ConsumeIntegral<uint16_t>();
        break;
      case 15:
        attributes = {input.ConsumeIntegral<uint16_t>(), input.ConsumeIntegral<uint16_t>()};
        break;
      default:
        break;
    }
    self().is_key = answered && attributes.vendor_id == platform::kKeyVendorId &&
                    attributes.product_id == platform::kKeyProductId;
    return answered;
  }

  size_t FeatureReportLength() override {
    Usable();
    static constexpr size_t kOdd[] = {2, 3, 5, 8, 10, 13, 14, 17, 18, 21, 22, 64, 511};
    static constexpr size_t kTooLong[] = {513, 1024, 4096, std::numeric_limits<size_t>::max()};
    FuzzedDataProvider& input = key_.input_;
    size_t length = 65;
    switch (input.ConsumeIntegralInRange<uint8_t>(0, 15)) {
      case 8:
      case 9:
      case 10:
        length = 9;
        break;
      case 11:
        length = 0;
        break;
      case 12:
        length = 1;
        break;
      case 13:
        length = input.PickValueInArray(kOdd);
        break;
      case 14:
        length = device::kReportBufferSize;
        break;
      case 15:
        length = input.PickValueInArray(kTooLong);
        break;
      default:
        break;
    }
    self().described = length;
    return length;
  }

  bool SetFeature(std::span<const uint8_t> report) override {
    Conversation& c = Usable();
    CheckReport(report, device::kRequestReportId);
    Check(report.size() >= 2, "a request without its command code");
    Check(!c.request, "a second request to one opened device");
    Check(!c.answer_asked, "a request after the answer was fetched");
    const std::optional<size_t> length = RequestLength(report);
    Check(length.has_value(), "a request with an unknown command code");
    Check(*length + 1 <= report.size(), "a request cut to a report too short for it");
    Check(std::all_of(report.begin() + 1 + *length, report.end(), [](uint8_t b) { return b == 0; }),
          "report bytes after the request are not zero");
    c.request = Bytes(report.begin(), report.end());
    c.request_taken = !key_.input_.ConsumeBool();
    return c.request_taken;
  }

  bool GetFeature(std::span<uint8_t> report) override {
    Conversation& c = Usable();
    CheckReport(report, device::kAnswerReportId);
    Check(std::all_of(report.begin() + 1, report.end(), [](uint8_t b) { return b == 0; }),
          "the answer report handed to the device is not clean");
    Check(!c.answer_asked, "a second answer fetched from one opened device");
    Check(!c.request || c.request_taken, "an answer fetched after a refused request");
    const std::optional<uint8_t> code =
        c.request ? std::optional<uint8_t>((*c.request)[1]) : std::nullopt;
    Check(!code || !IsValueWrite(*code), "an answer fetched after a value command");
    Check(AnswerLength(code, c.request ? *c.request : Bytes{}) <= report.size(),
          "an answer fetched in a report too short for it");
    c.answer_asked = true;

    FuzzedDataProvider& input = key_.input_;
    const uint8_t choice = input.ConsumeIntegralInRange<uint8_t>(0, 7);
    if (choice == 7) {
      // Nothing delivered, but the area scribbled on, which must not be read.
      std::fill(report.begin(), report.end(), uint8_t{0xDD});
      return false;
    }
    Bytes head = input.ConsumeBytes<uint8_t>(kAnswerBytes);
    head.resize(kAnswerBytes, 0);
    if (choice <= 2) {
      head[0] = 0;
      head[kAcknowledgeOffset] = kAcknowledge;
    } else if (choice == 6) {
      // Status 0 but no acknowledgement.
      head[0] = 0;
      if (head[kAcknowledgeOffset] == kAcknowledge) head[kAcknowledgeOffset] = 0;
    } else if (choice == 5) {
      head[0] |= 1;  // a refusal
    }
    for (size_t i = 0; i < report.size(); ++i) {
      report[i] = i < head.size() ? head[i] : static_cast<uint8_t>(0xA0 + i);
    }
    c.answer = Bytes(report.begin(), report.end());
    return true;
  }

 private:
  Conversation& self() { return key_.conversations[index_]; }

  Conversation& Usable() {
    Conversation& c = self();
    Check(!c.closed, "a closed device was used");
    key_.CheckTraffic();
    return c;
  }

  void CheckReport(std::span<const uint8_t> report, uint8_t id) {
    const Conversation& c = self();
    Check(c.is_key, "a report exchanged with a device that did not say it is the key");
    Check(c.described.has_value(), "a report exchanged without asking the report length");
    Check(report.size() == *c.described, "a report not of the length the device described");
    Check(!report.empty() && report.size() <= device::kReportBufferSize,
          "a report larger than the report buffer or empty");
    Check(report[0] == id, "a report with the wrong report ID");
  }

  FuzzedKey& key_;
  size_t index_;
};

std::unique_ptr<platform::HidDevice> FuzzedKey::Open(std::string_view path) {
  CheckTraffic();
  Check(live_ == 0, "a second device opened while one is open");
  Check(path.size() < platform::kKeyPathSize, "opened a path too long to name a key");
  if (expectation_.page_path) {
    Check(path == *expectation_.page_path, "opened another path than the page named");
  } else {
    Check(!lookups.empty() && lookups.back().found && lookups.back().path == path,
          "opened a path discovery did not hand out");
    if (!expectation_.search) {
      Check(fresh_lookup_ && lookups.back().index == 0,
            "opened the first key without looking it up afresh");
    }
    fresh_lookup_ = false;
  }
  conversations.emplace_back().path = path;
  if (input_.ConsumeIntegralInRange<uint8_t>(0, 15) == 15) {
    conversations.back().closed = true;  // never opened
    return nullptr;
  }
  return std::make_unique<FuzzedDevice>(*this, conversations.size() - 1);
}

// ---------------------------------------------------------------------------
// Arguments.

int32_t Number(FuzzedDataProvider& input) {
  static constexpr int32_t kEdges[] = {0,
                                       1,
                                       7,
                                       8,
                                       15,
                                       16,
                                       17,
                                       2015,
                                       2016,
                                       2023,
                                       2024,
                                       2030,
                                       2031,
                                       2032,
                                       2033,
                                       2039,
                                       2040,
                                       2041,
                                       2047,
                                       2048,
                                       2049,
                                       32767,
                                       32768,
                                       65535,
                                       65536,
                                       65636,
                                       -1,
                                       -2,
                                       -16,
                                       -32768,
                                       -65536,
                                       std::numeric_limits<int32_t>::max(),
                                       std::numeric_limits<int32_t>::min()};
  switch (input.ConsumeIntegralInRange<uint8_t>(0, 3)) {
    case 0:
      return input.ConsumeIntegralInRange<int32_t>(0, 64);
    case 1:
      return input.PickValueInArray(kEdges);
    case 2: {
      // Near an edge, wrapping as the 32-bit values of a page would.
      const uint32_t edge = static_cast<uint32_t>(input.PickValueInArray(kEdges));
      return static_cast<int32_t>(
          edge + static_cast<uint32_t>(input.ConsumeIntegralInRange<int32_t>(-17, 17)));
    }
    default:
      return input.ConsumeIntegral<int32_t>();
  }
}

// A text as the script layer hands it down: it ends at its first zero byte.
std::string Text(FuzzedDataProvider& input, size_t max_length) {
  std::string text = input.ConsumeRandomLengthString(max_length);
  text.resize(std::min(text.size(), text.find('\0')));
  return text;
}

// A text of many bytes without spending the input on them.
std::string LongText(FuzzedDataProvider& input) {
  static constexpr size_t kLengths[] = {7,   8,    9,    15,   16,   17,   259,  260, 261,
                                        520, 2015, 2016, 2024, 2031, 2032, 2033, 4095};
  const size_t length = input.PickValueInArray(kLengths);
  const char fill = static_cast<char>(input.ConsumeIntegralInRange<uint8_t>(1, 255));
  return std::string(length, fill);
}

// An operation's key path: the first key, a plain path, any text, or one of
// the lengths around the largest a KeyPath holds.
std::string PagePath(FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange<uint8_t>(0, 3)) {
    case 0:
      return "";
    case 1:
      return "/dev/hidraw0";
    case 2:
      return Text(input, 300);
    default:
      return LongText(input);
  }
}

std::string AnyText(FuzzedDataProvider& input, size_t max_length) {
  return input.ConsumeBool() ? LongText(input) : Text(input, max_length);
}

std::array<uint8_t, 8> Password(std::string_view first, std::string_view second) {
  std::array<uint8_t, 8> bytes{};
  codec::HexWordsToBytes8(first, second, bytes);
  return bytes;
}

// A byte for every position that a misplaced copy would not reproduce.
uint8_t Pattern(size_t i) { return static_cast<uint8_t>(i * 7 + 3 + i / 251); }

// ---------------------------------------------------------------------------
// Checks on the conversations of one operation.

// The statuses each operation can return.
constexpr Status kExchange[] = {kStatusOk, kStatusNoKey, kStatusSendFailed};
constexpr Status kFind[] = {kStatusOk, kStatusNoKey};
constexpr Status kStatusExchange[] = {kStatusOk, kStatusNoKey, kStatusSendFailed,
                                      kStatusFetchFailed, kStatusKeyRefused};
constexpr Status kCalculation[] = {kStatusOk, kStatusNoKey, kStatusSendFailed,
                                   kStatusBadAcknowledge};
constexpr Status kEncryption[] = {kStatusOk, kStatusNoKey, kStatusSendFailed, kStatusBadAcknowledge,
                                  kStatusOutOfMemory};
constexpr Status kMemory[] = {
    kStatusOk,          kStatusNoKey,       kStatusSendFailed,        kStatusFetchFailed,
    kStatusKeyRefused,  kStatusReadRefused, kStatusAddressOutOfRange, kStatusLengthTooLarge,
    kStatusReadPastEnd, kStatusTextTooLong};

void CheckStatus(Status status, std::span<const Status> allowed) {
  Check(DescribeStatus(status).name != "kStatusUnknown", "an unknown status");
  Check(std::find(allowed.begin(), allowed.end(), status) != allowed.end(),
        "a status this operation cannot return");
}

// One command of an operation that succeeded: a request with `code` (none for
// the bare value fetch) that the key took, and the answer when the command
// fetches one.
void CheckCompleted(const Conversation& c, std::optional<uint8_t> code) {
  if (code) {
    Check(c.request && (*c.request)[1] == *code && c.request_taken,
          "success without the command's request taken");
  } else {
    Check(!c.request, "a request sent by a fetch-only command");
  }
  const bool fetches = !code || !IsValueWrite(*code);
  Check(fetches == c.answer.has_value(), "success without the command's answer");
}

// Success means every command ran, in order, and nothing else.
void CheckScript(const FuzzedKey& key, std::span<const std::optional<uint8_t>> script) {
  Check(key.conversations.size() == script.size(), "success after another number of commands");
  for (size_t i = 0; i < script.size(); ++i) CheckCompleted(key.conversations[i], script[i]);
}

// Every conversation that sent a request sent `code`.
void CheckCodes(const FuzzedKey& key, std::span<const uint8_t> codes) {
  for (const Conversation& c : key.conversations) {
    if (c.request) {
      Check(std::find(codes.begin(), codes.end(), (*c.request)[1]) != codes.end(),
            "a command this operation does not send");
    }
  }
}

bool Refused(const Conversation& c) { return c.answer && (*c.answer)[0] != 0; }

// ---------------------------------------------------------------------------
// The operations.

enum class Op : uint8_t {
  kGetVersion,
  kGetVersionEx,
  kGetID,
  kSRead,
  kSWrite,
  kSWrite2,
  kSWriteEx,
  kSWrite2Ex,
  kSWriteExNew,
  kSWrite2ExNew,
  kFindPort,
  kFindPort2,
  kFindPort3,
  kReSet,
  kYWrite,
  kYRead,
  kYWriteString,
  kYReadString,
  kSetReadPassword,
  kSetWritePassword,
  kSetCal2,
  kSetCalNew,
  kCal,
  kCalNew,
  kEncString,
  kEncStringNew,
  // The memory commands on their own, for the bounds the operations above
  // them never let through.
  kCmdReadMemory,
  kCmdWriteMemory,
  kMaxValue = kCmdWriteMemory,
};

// Runs one operation with a path the page names, and checks what every
// operation with a path must do.
template <typename Run>
Status WithPath(FuzzedKey& key, const std::string& path, Run run) {
  key.Begin({path.empty() ? std::nullopt : std::optional(path), false});
  const Status status = run();
  key.CheckSettled();
  Check(key.acquisitions <= 1, "the lock taken more than once by one operation");
  return status;
}

void RunVersion(FuzzedKey& key, const device::KeyContext& context, FuzzedDataProvider& input,
                Op op) {
  struct Entry {
    Op op;
    Status (*run)(const device::KeyContext&, int32_t&, std::string_view);
    uint8_t code;
  };
  static constexpr Entry kTable[] = {{Op::kGetVersion, device::GetVersion, kGetVersion},
                                     {Op::kGetVersionEx, device::GetVersionEx, kGetVersionEx}};
  const Entry& entry = *std::find_if(std::begin(kTable), std::end(kTable),
                                     [op](const Entry& e) { return e.op == op; });
  const std::string path = PagePath(input);
  constexpr int32_t kUntouched = -12345;
  int32_t version = kUntouched;
  const Status status = WithPath(key, path, [&] { return entry.run(context, version, path); });
  CheckStatus(status, kExchange);
  CheckCodes(key, std::array{entry.code});
  if (status != kStatusOk) {
    Check(version == kUntouched, "a version delivered by a failed query");
    return;
  }
  const std::optional<uint8_t> script[] = {entry.code};
  CheckScript(key, script);
  Check(version == (*key.conversations[0].answer)[0], "a version the key did not answer");
}

void RunGetId(FuzzedKey& key, const device::KeyContext& context, FuzzedDataProvider& input) {
  const std::string path = PagePath(input);
  constexpr uint32_t kUntouched = 0xDEADBEEF;
  uint32_t first = kUntouched, second = kUntouched;
  const Status status =
      WithPath(key, path, [&] { return device::GetID(context, first, second, path); });
  CheckStatus(status, kExchange);
  CheckCodes(key, std::array{uint8_t{kGetId}});
  if (status != kStatusOk) {
    Check(first == kUntouched && second == kUntouched, "an ID delivered by a failed query");
    return;
  }
  const std::optional<uint8_t> script[] = {kGetId};
  CheckScript(key, script);
  const Bytes& answer = *key.conversations[0].answer;
  Check(first == BigWord(std::span(answer).subspan(0, 4)) &&
            second == BigWord(std::span(answer).subspan(4, 4)),
        "an ID the key did not answer");
}

void RunSRead(FuzzedKey& key, const device::KeyContext& context, FuzzedDataProvider& input) {
  const std::string path = PagePath(input);
  constexpr uint32_t kUntouched = 0xDEADBEEF;
  uint32_t value = kUntouched;
  const Status status = WithPath(key, path, [&] { return device::sRead(context, value, path); });
  CheckStatus(status, kExchange);
  Check(std::none_of(key.conversations.begin(), key.conversations.end(),
                     [](const Conversation& c) { return c.request.has_value(); }),
        "sRead sent a request");
  if (status != kStatusOk) {
    Check(value == kUntouched, "a value delivered by a failed read");
    return;
  }
  const std::optional<uint8_t> script[] = {std::nullopt};
  CheckScript(key, script);
  Check(value == LittleWord(*key.conversations[0].answer), "a value the key did not answer");
}

// The value in a value request.
void CheckValueRequest(const Conversation& c, uint32_t value) {
  if (c.request && IsValueWrite((*c.request)[1])) {
    Check(LittleWord(std::span(*c.request).subspan(2, 4)) == value,
          "a value request with another value");
  }
}

void RunValueWrite(FuzzedKey& key, const device::KeyContext& context, FuzzedDataProvider& input,
                   Op op) {
  struct Entry {
    Op op;
    Status (*run)(const device::KeyContext&, uint32_t, std::string_view);
    uint8_t code;
  };
  static constexpr Entry kTable[] = {{Op::kSWrite, device::sWrite, kWriteValue},
                                     {Op::kSWrite2, device::sWrite_2, kWriteValue2}};
  const Entry& entry = *std::find_if(std::begin(kTable), std::end(kTable),
                                     [op](const Entry& e) { return e.op == op; });
  const uint32_t value = input.ConsumeIntegral<uint32_t>();
  const std::string path = PagePath(input);
  const Status status = WithPath(key, path, [&] { return entry.run(context, value, path); });
  CheckStatus(status, kExchange);
  CheckCodes(key, std::array{entry.code});
  for (const Conversation& c : key.conversations) CheckValueRequest(c, value);
  if (status != kStatusOk) return;
  const std::optional<uint8_t> script[] = {entry.code};
  CheckScript(key, script);
}

void RunWriteThenRead(FuzzedKey& key, const device::KeyContext& context, FuzzedDataProvider& input,
                      Op op) {
  struct Entry {
    Op op;
    Status (*run)(const device::KeyContext&, uint32_t, uint32_t&, std::string_view);
    uint8_t code;
  };
  static constexpr Entry kTable[] = {{Op::kSWriteEx, device::sWriteEx, kWriteValue},
                                     {Op::kSWrite2Ex, device::sWrite_2Ex, kWriteValue2},
                                     {Op::kSWriteExNew, device::sWriteEx_New, kWriteValueNew},
                                     {Op::kSWrite2ExNew, device::sWrite_2Ex_New, kWriteValue2New}};
  const Entry& entry = *std::find_if(std::begin(kTable), std::end(kTable),
                                     [op](const Entry& e) { return e.op == op; });
  const uint32_t value = input.ConsumeIntegral<uint32_t>();
  const std::string path = PagePath(input);
  constexpr uint32_t kUntouched = 0xDEADBEEF;
  uint32_t answer = kUntouched;
  const Status status =
      WithPath(key, path, [&] { return entry.run(context, value, answer, path); });
  CheckStatus(status, kExchange);
  CheckCodes(key, std::array{entry.code});
  for (const Conversation& c : key.conversations) CheckValueRequest(c, value);
  if (status != kStatusOk) {
    Check(answer == kUntouched, "an answer delivered by a failed write");
    return;
  }
  const std::optional<uint8_t> script[] = {entry.code, std::nullopt};
  CheckScript(key, script);
  Check(answer == LittleWord(*key.conversations[1].answer), "an answer the key did not give");
}

void RunFindPort(FuzzedKey& key, const device::KeyContext& context, FuzzedDataProvider& input) {
  const int32_t index = Number(input);
  platform::KeyPath path{};
  key.Begin({std::nullopt, true});
  const Status status = device::FindPort(context, index, path);
  key.CheckSettled();
  Check(key.acquisitions == 1, "FindPort did not take the lock once");
  CheckStatus(status, kFind);
  Check(key.conversations.empty(), "FindPort opened a device");
  Check(key.lookups.size() == 1 && key.lookups[0].index == index,
        "FindPort did not look up exactly its index");
  Check((status == kStatusOk) == key.lookups[0].found, "FindPort's status is not the lookup's");
  if (status == kStatusOk) {
    Check(platform::PathText(path) == key.lookups[0].path, "FindPort gave another path");
  }
}

void RunSearch(FuzzedKey& key, const device::KeyContext& context, FuzzedDataProvider& input,
               Op op) {
  struct Entry {
    Op op;
    Status (*run)(const device::KeyContext&, int32_t, uint32_t, uint32_t, platform::KeyPath&);
    uint8_t code;
  };
  static constexpr Entry kTable[] = {{Op::kFindPort2, device::FindPort_2, kWriteValue},
                                     {Op::kFindPort3, device::FindPort_3, kWriteValueNew}};
  const Entry& entry = *std::find_if(std::begin(kTable), std::end(kTable),
                                     [op](const Entry& e) { return e.op == op; });
  const int32_t start = Number(input);
  const uint32_t value = input.ConsumeIntegral<uint32_t>();
  // Mostly what a plain key answers, so that searches end early.
  const uint32_t expected = input.ConsumeBool() ? input.ConsumeIntegral<uint32_t>() : 0;
  platform::KeyPath path{};
  key.Begin({std::nullopt, true});
  const Status status = entry.run(context, start, value, expected, path);
  key.CheckSettled();
  Check(key.acquisitions == 1, "a search did not take the lock once");
  CheckStatus(status, kExchange);
  CheckCodes(key, std::array{entry.code});
  for (const Conversation& c : key.conversations) CheckValueRequest(c, value);
  // Keys are looked up one index after the other from the start, up to 126.
  for (size_t i = 0; i < key.lookups.size(); ++i) {
    Check(int64_t{key.lookups[i].index} == int64_t{start} + static_cast<int64_t>(i) &&
              key.lookups[i].index >= 0 && key.lookups[i].index <= 126,
          "a search looked up keys out of order or out of range");
  }
  // Each key found got the value and was asked its answer; only the last
  // answer may be the expected one.
  for (size_t i = 0; i + 1 < key.lookups.size(); ++i) {
    Check(key.lookups[i].found, "a search went on after a lookup failed");
    Check(key.conversations.size() >= 2 * (i + 1), "a search skipped a key");
    CheckCompleted(key.conversations[2 * i], entry.code);
    CheckCompleted(key.conversations[2 * i + 1], std::nullopt);
    Check(LittleWord(*key.conversations[2 * i + 1].answer) != expected,
          "a search passed over the key it looked for");
  }
  if (status != kStatusOk) return;
  Check(!key.lookups.empty() && key.lookups.back().found, "a search found a key not found");
  Check(key.conversations.size() == 2 * key.lookups.size(), "a search's success is incomplete");
  CheckCompleted(key.conversations[key.conversations.size() - 2], entry.code);
  CheckCompleted(key.conversations.back(), std::nullopt);
  Check(LittleWord(*key.conversations.back().answer) == expected,
        "a search stopped at a key that did not answer as expected");
  Check(platform::PathText(path) == key.lookups.back().path, "a search gave another key's path");
}

void RunReset(FuzzedKey& key, const device::KeyContext& context, FuzzedDataProvider& input) {
  const std::string path = PagePath(input);
  const Status status = WithPath(key, path, [&] { return device::ReSet(context, path); });
  CheckStatus(status, kStatusExchange);
  CheckCodes(key, std::array{uint8_t{kGetVersion}, uint8_t{kReset}});
  // The version query comes first, and no reset follows a failed command.
  for (size_t i = 0; i < key.conversations.size(); ++i) {
    const Conversation& c = key.conversations[i];
    if (c.request) {
      Check((*c.request)[1] == (i == 0 ? kGetVersion : kReset), "ReSet sent out of order");
    }
    if (i + 1 < key.conversations.size()) {
      CheckCompleted(c, i == 0 ? kGetVersion : kReset);
      Check(i == 0 || !Refused(c), "ReSet went on after the key refused");
    }
  }
  if (!key.conversations.empty() && key.conversations.back().answer &&
      key.conversations.back().request && (*key.conversations.back().request)[1] == kReset) {
    Check((status == kStatusKeyRefused) == Refused(key.conversations.back()),
          "ReSet's status is not the key's answer");
  }
  if (status != kStatusOk) return;
  const std::optional<uint8_t> script[] = {kGetVersion, kReset, kReset, kReset, kReset};
  CheckScript(key, script);
}

// Memory requests of one transfer: contiguous from `address`, each within
// what the key accepts and carrying the password.
struct Piece {
  const Conversation* conversation;
  int32_t offset;  // from the start of the transfer
  int32_t length;
};

std::vector<Piece> MemoryPieces(const FuzzedKey& key, uint8_t code, int32_t address,
                                std::span<const uint8_t, 8> password) {
  std::vector<Piece> pieces;
  int32_t offset = 0;
  for (const Conversation& c : key.conversations) {
    if (!c.request) continue;
    const Bytes& request = *c.request;
    Check(request[1] == code, "a memory transfer sent another command");
    Check(MemoryAddress(request) == address + offset, "a memory piece not after the one before");
    Check(Equal(MemoryPassword(request), password), "a memory request without the password");
    const int32_t length = MemoryLength(request);
    pieces.push_back({&c, offset, length});
    offset += length;
  }
  return pieces;
}

void CheckNoFailedBeforeLast(const FuzzedKey& key) {
  for (size_t i = 0; i + 1 < key.conversations.size(); ++i) {
    const Conversation& c = key.conversations[i];
    Check(c.request && c.request_taken && c.answer && !Refused(c),
          "a transfer went on after a command failed");
  }
}

void RunWrite(FuzzedKey& key, const device::KeyContext& context, FuzzedDataProvider& input, Op op) {
  const bool string = op == Op::kYWriteString;
  // YWrite sends from the object's data buffer; YWriteString sends a text.
  const std::string text = string ? AnyText(input, 64) : std::string();
  Bytes buffer(2048);
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = Pattern(i);
  const std::span<const uint8_t> source =
      string ? std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())
             : std::span<const uint8_t>(buffer);
  const int32_t address = Number(input);
  const int32_t length = string ? static_cast<int32_t>(text.size()) : Number(input);
  const std::string first = Text(input, 12), second = Text(input, 12);
  const std::string path = PagePath(input);
  const Status status = WithPath(key, path, [&] {
    return string ? device::YWriteString(context, text, address, first, second, path)
                  : device::YWrite(context, source, address, length, first, second, path);
  });
  CheckStatus(status, kMemory);
  const std::vector<Piece> pieces =
      MemoryPieces(key, kWriteMemory, address, Password(first, second));
  // A transfer happens only inside the area, the area inside the string area,
  // and every byte comes from its place in the source.
  if (!pieces.empty()) {
    Check(address >= 0 && length >= 0 && int64_t{address} + length <= device::kYWriteEnd,
          "a write outside the memory a page may write");
  }
  for (const Piece& piece : pieces) {
    const Bytes& request = *piece.conversation->request;
    Check(piece.length >= 1 && piece.length <= 8, "a write piece of a length the key refuses");
    Check(piece.offset + piece.length <= length, "a write piece beyond the transfer");
    Check((address + piece.offset) % 16 + piece.length <= 16,
          "a write piece across a multiple of 16");
    Check(Equal(std::span(request).subspan(13, piece.length),
                source.subspan(piece.offset, piece.length)),
          "a write piece with bytes from elsewhere");
  }
  CheckNoFailedBeforeLast(key);
  if (status != kStatusOk) return;
  Check(pieces.size() == key.conversations.size(), "a write command without a request");
  Check((pieces.empty() ? 0 : pieces.back().offset + pieces.back().length) == std::max(length, 0),
        "a write that succeeded without writing everything");
  for (const Conversation& c : key.conversations) CheckCompleted(c, kWriteMemory);
}

void RunRead(FuzzedKey& key, const device::KeyContext& context, FuzzedDataProvider& input, Op op) {
  const bool string = op == Op::kYReadString;
  const int32_t address = Number(input);
  const int32_t length = Number(input);
  const std::string first = Text(input, 12), second = Text(input, 12);
  const std::string path = PagePath(input);
  // The areas the script layer passes: the object's data buffer for YRead,
  // the length clamped to the string area plus a terminator for YReadString.
  const size_t area_size =
      string ? static_cast<size_t>(std::clamp(length, 0, device::kStringAreaEnd)) + 1 : 2048;
  Bytes area(area_size);
  for (size_t i = 0; i < area.size(); ++i) area[i] = Pattern(i);
  Bytes expected = area;
  const Status status = WithPath(key, path, [&] {
    return string ? device::YReadString(context, area, address, length, first, second, path)
                  : device::YRead(context, area, address, length, first, second, path);
  });
  CheckStatus(status, kMemory);
  const std::vector<Piece> pieces =
      MemoryPieces(key, kReadMemory, address, Password(first, second));
  const int32_t end = string ? device::kStringAreaEnd - 1 : device::kYReadEnd;
  if (!pieces.empty()) {
    Check(address >= 0 && length >= 0 && int64_t{address} + length <= end,
          "a read outside the memory a page may read");
  }
  for (const Piece& piece : pieces) {
    Check(piece.length >= 1 && piece.length == std::min(16, length - piece.offset),
          "a read piece not of 16 bytes (or the rest)");
    const Conversation& c = *piece.conversation;
    // The area takes exactly what each accepted answer carries, at its place.
    if (c.answer && !Refused(c)) {
      std::copy_n(c.answer->begin() + 1, piece.length, expected.begin() + piece.offset);
    }
  }
  Check(area == expected, "the read area holds bytes the key did not deliver there");
  CheckNoFailedBeforeLast(key);
  if (status != kStatusOk) return;
  Check(pieces.size() == key.conversations.size(), "a read command without a request");
  Check((pieces.empty() ? 0 : pieces.back().offset + pieces.back().length) == std::max(length, 0),
        "a read that succeeded without reading everything");
  for (const Conversation& c : key.conversations) CheckCompleted(c, kReadMemory);
}

void RunSetPassword(FuzzedKey& key, const device::KeyContext& context, FuzzedDataProvider& input,
                    Op op) {
  struct Entry {
    Op op;
    Status (*run)(const device::KeyContext&, std::string_view, std::string_view, std::string_view,
                  std::string_view, std::string_view);
    int32_t address;
  };
  static constexpr Entry kTable[] = {
      {Op::kSetReadPassword, device::SetReadPassword, device::kReadPasswordAddress},
      {Op::kSetWritePassword, device::SetWritePassword, device::kWritePasswordAddress}};
  const Entry& entry = *std::find_if(std::begin(kTable), std::end(kTable),
                                     [op](const Entry& e) { return e.op == op; });
  const std::string first = Text(input, 12), second = Text(input, 12);
  const std::string new_first = Text(input, 12), new_second = Text(input, 12);
  const std::string path = PagePath(input);
  const Status status = WithPath(
      key, path, [&] { return entry.run(context, first, second, new_first, new_second, path); });
  CheckStatus(status, kStatusExchange);
  Check(key.conversations.size() <= 1, "a password set with more than one command");
  const std::vector<Piece> pieces =
      MemoryPieces(key, kWriteMemory, entry.address, Password(first, second));
  for (const Piece& piece : pieces) {
    Check(piece.length == 8 && Equal(std::span(*piece.conversation->request).subspan(13, 8),
                                     Password(new_first, new_second)),
          "a password request without the new password");
  }
  if (!key.conversations.empty() && key.conversations[0].answer) {
    Check((status == kStatusKeyRefused) == Refused(key.conversations[0]),
          "the status is not the key's answer");
  }
  if (status != kStatusOk) return;
  const std::optional<uint8_t> script[] = {kWriteMemory};
  CheckScript(key, script);
}

void RunSetCal(FuzzedKey& key, const device::KeyContext& context, FuzzedDataProvider& input,
               Op op) {
  const uint8_t code = op == Op::kSetCal2 ? kSetCal : kSetCalNew;
  const std::string key_text = AnyText(input, 40);
  const std::string path = PagePath(input);
  const Status status = WithPath(key, path, [&] {
    return op == Op::kSetCal2 ? device::SetCal_2(context, key_text, path)
                              : device::SetCal_New(context, key_text, path);
  });
  CheckStatus(status, kStatusExchange);
  CheckCodes(key, std::array{code});
  Check(key.conversations.size() <= 2, "a key set with more than two commands");
  std::array<uint8_t, 16> key_bytes{};
  codec::HexToBytes16(key_text, key_bytes);
  // Bytes 8-15 go first as half 0, then bytes 0-7 as half 1.
  for (size_t i = 0; i < key.conversations.size(); ++i) {
    const Conversation& c = key.conversations[i];
    if (!c.request) continue;
    const std::span<const uint8_t> request(*c.request);
    Check(request[2] == i &&
              Equal(request.subspan(3, 8), std::span(key_bytes).subspan(i == 0 ? 8 : 0, 8)),
          "a key half sent wrongly");
  }
  if (key.conversations.size() == 2) {
    CheckCompleted(key.conversations[0], code);
    Check(!Refused(key.conversations[0]), "the second half sent after the key refused the first");
  }
  if (status != kStatusOk) return;
  const std::optional<uint8_t> script[] = {code, code};
  CheckScript(key, script);
}

// One calculation command in `c` for `input`; returns whether the answer was
// acknowledged and, when one came, puts it into `output`.
bool ModelCalculation(const Conversation& c, std::span<const uint8_t, 8> input,
                      std::span<uint8_t, 8> output) {
  if (c.request) {
    Check(Equal(std::span(*c.request).subspan(2, 8), input), "a block sent with other bytes");
  }
  if (!c.answer) return false;
  std::copy_n(c.answer->begin(), 8, output.begin());
  return (*c.answer)[kAcknowledgeOffset] == kAcknowledge;
}

void RunCal(FuzzedKey& key, const device::KeyContext& context, FuzzedDataProvider& input, Op op) {
  const uint8_t code = op == Op::kCal ? kCal : kCalNew;
  auto* run = op == Op::kCal ? device::Cal : device::Cal_New;
  std::array<uint8_t, 8> block{};
  input.ConsumeData(block.data(), block.size());
  // The script layer passes one block buffer as input and output; sometimes
  // the two are apart, as the operation also allows.
  const bool apart = input.ConsumeBool();
  std::array<uint8_t, 8> output{};
  for (size_t i = 0; i < output.size(); ++i) output[i] = Pattern(i);
  const std::array<uint8_t, 8> original = block, original_output = output;
  const std::string path = PagePath(input);
  const Status status = WithPath(key, path, [&] {
    return run(context, block, apart ? std::span(output) : std::span(block), path);
  });
  CheckStatus(status, kCalculation);
  CheckCodes(key, std::array{code});
  Check(key.conversations.size() <= 1, "a block calculated with more than one command");
  std::array<uint8_t, 8> expected = apart ? original_output : original;
  const bool acknowledged =
      !key.conversations.empty() && ModelCalculation(key.conversations[0], original, expected);
  Check((apart ? output : block) == expected, "a block result the key did not deliver");
  if (apart) Check(block == original, "a calculation changed its separate input");
  if (!key.conversations.empty() && key.conversations[0].answer) {
    Check((status == kStatusOk) == acknowledged, "the status is not the acknowledgement");
  }
  if (status != kStatusOk) return;
  const std::optional<uint8_t> script[] = {code};
  CheckScript(key, script);
}

void RunEncString(FuzzedKey& key, const device::KeyContext& context, FuzzedDataProvider& input,
                  Op op) {
  const uint8_t code = op == Op::kEncString ? kCal : kCalNew;
  const std::string text = AnyText(input, 64);
  const std::string path = PagePath(input);
  const std::string kUntouched = "untouched";
  std::string hex = kUntouched;
  key.Begin({path.empty() ? std::nullopt : std::optional(path), false});
  const Status status = op == Op::kEncString ? device::EncString(context, text, hex, path)
                                             : device::EncString_New(context, text, hex, path);
  key.CheckSettled();
  CheckStatus(status, kEncryption);
  CheckCodes(key, std::array{code});
  // The work area: the text, its terminator, zeros up to one whole block.
  Bytes work(device::EncStringWorkSize(text.size()), 0);
  Check(work.size() >= text.size() + 1 && work.size() >= 8, "a work area too small");
  std::copy(text.begin(), text.end(), work.begin());
  const size_t blocks = work.size() / 8;
  Check(key.acquisitions <= static_cast<int>(blocks), "the lock taken more than once per block");
  Check(key.conversations.size() <= blocks, "more calculations than blocks");
  for (size_t i = 0; i < key.conversations.size(); ++i) {
    const auto block = std::span(work).subspan(8 * i).first<8>();
    std::array<uint8_t, 8> plain{};
    std::copy(block.begin(), block.end(), plain.begin());
    const bool acknowledged = ModelCalculation(key.conversations[i], plain, block);
    if (i + 1 < key.conversations.size()) {
      CheckCompleted(key.conversations[i], code);
      Check(acknowledged, "the encryption went on after a block was not acknowledged");
    }
  }
  if (status != kStatusOk) {
    Check(hex == kUntouched, "a failed encryption gave a result");
    return;
  }
  Check(key.conversations.size() == blocks, "an encryption without every block");
  for (const Conversation& c : key.conversations) CheckCompleted(c, code);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string digits;
  for (uint8_t b : work) {
    digits += kDigits[b >> 4];
    digits += kDigits[b & 15];
  }
  Check(hex == digits, "an encryption result the key did not deliver");
}

// A memory command with any 16-bit address and a length in the range it
// documents, its data area sized to the length as the operations size it. The
// command takes no lock, so the harness holds one for it as an operation would.
void RunMemoryCommand(FuzzedKey& key, FuzzedDataProvider& input, Op op) {
  const bool read = op == Op::kCmdReadMemory;
  const auto address = input.ConsumeBool() ? input.ConsumeIntegralInRange<int16_t>(2000, 2060)
                                           : input.ConsumeIntegral<int16_t>();
  const auto length = input.ConsumeIntegralInRange<int16_t>(1, read ? 16 : 8);
  std::array<uint8_t, 8> password{};
  input.ConsumeData(password.data(), password.size());
  const std::string path = PagePath(input);
  Bytes area(static_cast<size_t>(length));
  for (size_t i = 0; i < area.size(); ++i) area[i] = Pattern(i);
  Bytes expected = area;
  const Status status = WithPath(key, path, [&] {
    platform::LockScope lock(key);
    return read ? device::CmdReadMemory(key, area, address, length, password, path)
                : device::CmdWriteMemory(key, area, address, length, password, path);
  });
  CheckStatus(status, kMemory);
  Check(key.conversations.size() <= 1, "a memory command opened more than one device");
  const std::vector<Piece> pieces =
      MemoryPieces(key, read ? kReadMemory : kWriteMemory, address, password);
  for (const Piece& piece : pieces) {
    Check(piece.length == length, "a memory request of another length");
    // Reads end within the readable area, writes' last byte at 2048.
    Check(address >= 0 && (read ? address + length <= 2031 : address + length - 1 <= 2048),
          "a memory request outside the key's memory");
    const Conversation& c = *piece.conversation;
    if (!read) {
      Check(Equal(std::span(*c.request).subspan(13, length), area),
            "a write request with other bytes");
    } else if (c.answer && !Refused(c)) {
      std::copy_n(c.answer->begin() + 1, length, expected.begin());
    }
  }
  Check(area == expected, "the data area holds bytes the key did not deliver");
  if (!key.conversations.empty() && key.conversations[0].answer) {
    Check((status == (read ? kStatusReadRefused : kStatusKeyRefused)) ==
              Refused(key.conversations[0]),
          "the status is not the key's answer");
  }
  if (status != kStatusOk) return;
  const std::optional<uint8_t> script[] = {read ? kReadMemory : kWriteMemory};
  CheckScript(key, script);
}

void RunOperation(FuzzedKey& key, const device::KeyContext& context, FuzzedDataProvider& input,
                  Op op) {
  switch (op) {
    case Op::kGetVersion:
    case Op::kGetVersionEx:
      return RunVersion(key, context, input, op);
    case Op::kGetID:
      return RunGetId(key, context, input);
    case Op::kSRead:
      return RunSRead(key, context, input);
    case Op::kSWrite:
    case Op::kSWrite2:
      return RunValueWrite(key, context, input, op);
    case Op::kSWriteEx:
    case Op::kSWrite2Ex:
    case Op::kSWriteExNew:
    case Op::kSWrite2ExNew:
      return RunWriteThenRead(key, context, input, op);
    case Op::kFindPort:
      return RunFindPort(key, context, input);
    case Op::kFindPort2:
    case Op::kFindPort3:
      return RunSearch(key, context, input, op);
    case Op::kReSet:
      return RunReset(key, context, input);
    case Op::kYWrite:
    case Op::kYWriteString:
      return RunWrite(key, context, input, op);
    case Op::kYRead:
    case Op::kYReadString:
      return RunRead(key, context, input, op);
    case Op::kSetReadPassword:
    case Op::kSetWritePassword:
      return RunSetPassword(key, context, input, op);
    case Op::kSetCal2:
    case Op::kSetCalNew:
      return RunSetCal(key, context, input, op);
    case Op::kCal:
    case Op::kCalNew:
      return RunCal(key, context, input, op);
    case Op::kEncString:
    case Op::kEncStringNew:
      return RunEncString(key, context, input, op);
    case Op::kCmdReadMemory:
    case Op::kCmdWriteMemory:
      return RunMemoryCommand(key, input, op);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  FuzzedKey key(input);
  const device::KeyContext context{key, key};
  // The plan comes first, so that a seed names its operations in its last bytes.
  std::array<Op, 3> ops{};
  const size_t count = input.ConsumeIntegralInRange<size_t>(1, ops.size());
  for (size_t i = 0; i < count; ++i) ops[i] = input.ConsumeEnum<Op>();
  for (size_t i = 0; i < count; ++i) RunOperation(key, context, input, ops[i]);
  return 0;
}
