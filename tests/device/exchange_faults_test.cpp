// Every key operation against a fault at each of its exchanges in turn. The
// cases are not written per operation: each operation runs once on a clean bus
// with the exchange log on, and every open, send and fetch of that run becomes
// the target of every fault that can hit it. What the operation must return
// then follows from the device command that owned the faulted exchange.
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <iomanip>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "key_fixture.h"

namespace nptarvik6::device {
namespace {

using testing::KeyFixture;
using testing::Kind;
using virtualkey::ExchangeRecord;
using virtualkey::FaultKind;
using virtualkey::VirtualBus;

constexpr std::string_view kFactory = "FFFFFFFF";  // both halves of the factory passwords
constexpr std::string_view kCalculationKey = "3689A00100000001DEADBEEFCAFEF00D";
constexpr std::string_view kTwentyBytes = "twenty bytes of text";
constexpr uint32_t kValue = 0x5A17C0DE;

// Command codes as the log shows them at request offset 1. CmdReadValue sends
// no request, so an exchange that only fetches is known as this one.
constexpr uint8_t kReadValue = 0x00;
constexpr uint8_t kWriteValue = 0x03;
constexpr uint8_t kWriteValueNew = 0x0A;

// How each device command fails. Every command gives -92 when the key does not
// open and -93 when its request is not taken; the rest depends on its answer.
// In a data answer the byte a refusal sets (offset 0) is data, and only the
// calculations carry an acknowledge (offset 8), so those faults fail nothing
// there and the operation carries on with the changed bytes.
struct CommandFailures {
  uint8_t command;
  std::optional<Status> fetch_fails;  // none: the command fetches nothing
  std::optional<Status> refused;
  std::optional<Status> wrong_acknowledge;
};

constexpr std::array<CommandFailures, 15> kCommands{{
    {kReadValue, kStatusSendFailed, {}, {}},               // CmdReadValue
    {0x01, kStatusSendFailed, {}, {}},                     // CmdGetVersion
    {0x02, kStatusSendFailed, {}, {}},                     // CmdGetId
    {0x03, {}, {}, {}},                                    // CmdWriteValue
    {0x04, {}, {}, {}},                                    // CmdWriteValue2
    {0x05, kStatusSendFailed, {}, {}},                     // CmdGetVersionEx
    {0x08, kStatusSendFailed, {}, kStatusBadAcknowledge},  // CmdCal
    {0x09, kStatusFetchFailed, kStatusKeyRefused, {}},     // CmdSetCal
    {0x0A, {}, {}, {}},                                    // CmdWriteValueNew
    {0x0B, {}, {}, {}},                                    // CmdWriteValue2New
    {0x0C, kStatusSendFailed, {}, kStatusBadAcknowledge},  // CmdCalNew
    {0x0D, kStatusFetchFailed, kStatusKeyRefused, {}},     // CmdSetCalNew
    {0x10, kStatusFetchFailed, kStatusReadRefused, {}},    // CmdReadMemory
    {0x11, kStatusFetchFailed, kStatusKeyRefused, {}},     // CmdWriteMemory
    {0x20, kStatusFetchFailed, kStatusKeyRefused, {}},     // CmdReset
}};

const CommandFailures* FailuresOf(uint8_t command) {
  for (const CommandFailures& failures : kCommands) {
    if (failures.command == command) return &failures;
  }
  return nullptr;
}

// One key operation with realistic arguments, on a bus of `keys` keys whose
// answers differ. `run` gets the bus to learn the answer a search looks for.
struct Operation {
  const char* name;
  Status (*run)(const KeyContext& key, VirtualBus& bus);
  int keys = 1;
  // The text encryptions take the lock once per block, the others once in all.
  bool lock_per_exchange = false;
  // FindPort_2 and FindPort_3 compare each key's answer with the one expected.
  bool search_by_answer = false;
};

Status Search(const KeyContext& key, VirtualBus& bus, uint8_t command) {
  // The last key is the one that answers as expected, so the search tries
  // every key on the bus.
  const uint32_t expected = bus.WithKey(
      bus.device_count() - 1, [command](auto& last) { return last.ValueAnswer(command, kValue); });
  platform::KeyPath path{};
  return command == kWriteValue ? FindPort_2(key, 0, kValue, expected, path)
                                : FindPort_3(key, 0, kValue, expected, path);
}

const std::vector<Operation>& Operations() {
  static const std::vector<Operation> kOperations = {
      {"GetVersion",
       [](const KeyContext& key, VirtualBus&) {
         int32_t version = 0;
         return GetVersion(key, version, "");
       }},
      {"GetVersionEx",
       [](const KeyContext& key, VirtualBus&) {
         int32_t version = 0;
         return GetVersionEx(key, version, "");
       }},
      {"GetID",
       [](const KeyContext& key, VirtualBus&) {
         uint32_t first = 0, second = 0;
         return GetID(key, first, second, "");
       }},
      {"sRead",
       [](const KeyContext& key, VirtualBus&) {
         uint32_t value = 0;
         return sRead(key, value, "");
       }},
      {"sWrite", [](const KeyContext& key, VirtualBus&) { return sWrite(key, kValue, ""); }},
      {"sWrite_2", [](const KeyContext& key, VirtualBus&) { return sWrite_2(key, kValue, ""); }},
      {"sWriteEx",
       [](const KeyContext& key, VirtualBus&) {
         uint32_t answer = 0;
         return sWriteEx(key, kValue, answer, "");
       }},
      {"sWrite_2Ex",
       [](const KeyContext& key, VirtualBus&) {
         uint32_t answer = 0;
         return sWrite_2Ex(key, kValue, answer, "");
       }},
      {"sWriteEx_New",
       [](const KeyContext& key, VirtualBus&) {
         uint32_t answer = 0;
         return sWriteEx_New(key, kValue, answer, "");
       }},
      {"sWrite_2Ex_New",
       [](const KeyContext& key, VirtualBus&) {
         uint32_t answer = 0;
         return sWrite_2Ex_New(key, kValue, answer, "");
       }},
      {"FindPort",
       [](const KeyContext& key, VirtualBus&) {
         platform::KeyPath path{};
         return FindPort(key, 1, path);
       },
       2},
      {"FindPort_2",
       [](const KeyContext& key, VirtualBus& bus) { return Search(key, bus, kWriteValue); }, 2,
       false, true},
      {"FindPort_3",
       [](const KeyContext& key, VirtualBus& bus) { return Search(key, bus, kWriteValueNew); }, 2,
       false, true},
      {"ReSet", [](const KeyContext& key, VirtualBus&) { return ReSet(key, ""); }},
      {"YWrite",
       [](const KeyContext& key, VirtualBus&) {
         const std::array<uint8_t, 30> source{1, 2, 3, 4, 5, 6, 7, 8, 9};
         return YWrite(key, source, 3, 30, kFactory, kFactory, "");  // five pieces
       }},
      {"YRead",
       [](const KeyContext& key, VirtualBus&) {
         std::array<uint8_t, 40> destination{};
         return YRead(key, destination, 5, 40, kFactory, kFactory, "");  // three pieces
       }},
      {"YWriteString",
       [](const KeyContext& key, VirtualBus&) {
         return YWriteString(key, kTwentyBytes, 10, kFactory, kFactory, "");  // 6, 8, 6
       }},
      {"YReadString",
       [](const KeyContext& key, VirtualBus&) {
         std::array<uint8_t, 41> destination{};
         return YReadString(key, destination, 100, 40, kFactory, kFactory, "");
       }},
      // The factory password again, so that a clean run changes nothing.
      {"SetReadPassword",
       [](const KeyContext& key, VirtualBus&) {
         return SetReadPassword(key, kFactory, kFactory, kFactory, kFactory, "");
       }},
      {"SetWritePassword",
       [](const KeyContext& key, VirtualBus&) {
         return SetWritePassword(key, kFactory, kFactory, kFactory, kFactory, "");
       }},
      {"SetCal_2",
       [](const KeyContext& key, VirtualBus&) { return SetCal_2(key, kCalculationKey, ""); }},
      {"SetCal_New",
       [](const KeyContext& key, VirtualBus&) { return SetCal_New(key, kCalculationKey, ""); }},
      {"Cal",
       [](const KeyContext& key, VirtualBus&) {
         std::array<uint8_t, 8> block{1, 2, 3, 4, 5, 6, 7, 8};
         return Cal(key, block, block, "");
       }},
      {"Cal_New",
       [](const KeyContext& key, VirtualBus&) {
         std::array<uint8_t, 8> block{1, 2, 3, 4, 5, 6, 7, 8};
         return Cal_New(key, block, block, "");
       }},
      {"EncString",
       [](const KeyContext& key, VirtualBus&) {
         std::string hex;
         return EncString(key, kTwentyBytes, hex, "");  // two blocks
       },
       1, true},
      {"EncString_New",
       [](const KeyContext& key, VirtualBus&) {
         std::string hex;
         return EncString_New(key, kTwentyBytes, hex, "");
       },
       1, true},
  };
  return kOperations;
}

// The fixture's key comes first; further keys get IDs of their own, so they
// answer values differently.
void AddFurtherKeys(VirtualBus& bus, const Operation& operation) {
  for (int added = 1; added < operation.keys; ++added) {
    virtualkey::VirtualKeyConfig config;
    config.id_second = static_cast<uint32_t>(added) + 1;
    bus.AddKey(config);
  }
}

// A log record as the comparisons show it, e.g. "set 0 0x10" or "get 1 failed".
std::string Describe(const ExchangeRecord& record) {
  std::ostringstream text;
  switch (record.kind) {
    case Kind::kOpen:
      text << "open";
      break;
    case Kind::kOpenRefused:
      text << "open-refused";
      break;
    case Kind::kSetFeature:
      text << "set";
      break;
    case Kind::kGetFeature:
      text << "get";
      break;
    case Kind::kClose:
      text << "close";
      break;
  }
  text << ' ' << record.device;
  if (record.kind == Kind::kSetFeature && record.bytes.size() > 1) {
    text << " 0x" << std::hex << int{record.bytes[1]};
  }
  if (!record.ok && record.kind != Kind::kOpenRefused) text << " failed";
  return text.str();
}

// One run of an operation on a bus with nothing injected.
struct CleanRun {
  Status status = kStatusOk;
  std::vector<ExchangeRecord> log;
  std::vector<std::string> described;
  std::vector<uint8_t> commands;  // per exchange (open to close): the command that owns it
  size_t acquired = 0;
};

CleanRun RunClean(const Operation& operation) {
  VirtualBus bus;
  bus.AddKey();
  AddFurtherKeys(bus, operation);
  bus.EnableLog();
  testing::CountingLock lock;
  CleanRun clean;
  clean.status = operation.run({bus, lock}, bus);
  clean.acquired = static_cast<size_t>(lock.acquired.load());
  clean.log = bus.Log();
  for (const ExchangeRecord& record : clean.log) {
    clean.described.push_back(Describe(record));
    if (record.kind == Kind::kOpen) clean.commands.push_back(kReadValue);
    if (record.kind == Kind::kSetFeature && !clean.commands.empty()) {
      clean.commands.back() = record.bytes.at(1);
    }
  }
  return clean;
}

const std::vector<CleanRun>& CleanRuns() {
  static const std::vector<CleanRun> kRuns = [] {
    std::vector<CleanRun> runs;
    for (const Operation& operation : Operations()) runs.push_back(RunClean(operation));
    return runs;
  }();
  return kRuns;
}

// One fault aimed at one open, send or fetch of an operation's clean run.
struct FaultCase {
  size_t operation;
  size_t exchange;  // which device command of the run, from 0
  uint8_t command;  // the command that owns the faulted step
  size_t record;    // the faulted step's index in the clean log
  size_t device;
  FaultKind fault;
  int skip;  // steps of the same direction on that device before it
};

std::string_view FaultName(FaultKind fault) {
  switch (fault) {
    case FaultKind::kOpenFails:
      return "OpenFails";
    case FaultKind::kSendFails:
      return "SendFails";
    case FaultKind::kFetchFails:
      return "FetchFails";
    case FaultKind::kStatusRefused:
      return "Refused";
    case FaultKind::kWrongAcknowledge:
      return "WrongAck";
  }
  return "?";
}

void PrintTo(const FaultCase& c, std::ostream* out) {
  *out << Operations()[c.operation].name << ", exchange " << c.exchange << " (command 0x"
       << std::hex << std::setw(2) << std::setfill('0') << int{c.command} << std::dec
       << " on device " << c.device << "), " << FaultName(c.fault) << " skip=" << c.skip;
}

std::vector<FaultCase> Cases() {
  std::vector<FaultCase> cases;
  for (size_t op = 0; op < Operations().size(); ++op) {
    const CleanRun& clean = CleanRuns()[op];
    // Opens, sends and fetches seen so far per device: the skip of a fault.
    std::vector<std::array<int, 3>> seen(Operations()[op].keys);
    size_t exchange = 0;
    for (size_t r = 0; r < clean.log.size(); ++r) {
      const ExchangeRecord& record = clean.log[r];
      auto add = [&](std::initializer_list<FaultKind> faults, size_t direction) {
        for (FaultKind fault : faults) {
          cases.push_back({op, exchange, clean.commands.at(exchange), r, record.device, fault,
                           seen.at(record.device)[direction]});
        }
        ++seen.at(record.device)[direction];
      };
      switch (record.kind) {
        case Kind::kOpen:
          add({FaultKind::kOpenFails}, 0);
          break;
        case Kind::kSetFeature:
          add({FaultKind::kSendFails}, 1);
          break;
        case Kind::kGetFeature:
          add({FaultKind::kFetchFails, FaultKind::kStatusRefused, FaultKind::kWrongAcknowledge}, 2);
          break;
        case Kind::kClose:
          ++exchange;
          break;
        case Kind::kOpenRefused:
          break;
      }
    }
  }
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<FaultCase>& info) {
  const FaultCase& c = info.param;
  // Operation, exchange, fault: SetWritePassword_0_WrongAck.
  return std::string(Operations()[c.operation].name) + "_" + std::to_string(c.exchange) + "_" +
         std::string(FaultName(c.fault));
}

// What an operation must return when `c` hits it, and whether the fault ends
// its traffic at the faulted step.
struct Outcome {
  Status status;
  bool ends_there;
};

Outcome Expected(const FaultCase& c) {
  const Operation& operation = Operations()[c.operation];
  const CleanRun& clean = CleanRuns()[c.operation];
  const CommandFailures* failures = FailuresOf(c.command);
  if (failures == nullptr) {
    ADD_FAILURE() << "no failures known for command 0x" << std::hex << int{c.command};
    return {clean.status, false};
  }
  std::optional<Status> failure;
  switch (c.fault) {
    case FaultKind::kOpenFails:
      failure = kStatusNoKey;
      break;
    case FaultKind::kSendFails:
      failure = kStatusSendFailed;
      break;
    case FaultKind::kFetchFails:
      failure = failures->fetch_fails;
      if (!failure) ADD_FAILURE() << "a value command fetched an answer";
      break;
    case FaultKind::kStatusRefused:
      failure = failures->refused;
      break;
    case FaultKind::kWrongAcknowledge:
      failure = failures->wrong_acknowledge;
      break;
  }
  if (failure) return {*failure, true};
  // The bytes changed were data. Only a search by answer looks at them: the
  // answer a refusal changes (its low byte set to 1) no longer matches, so the
  // search passes the key that matched, the last on the bus, and ends at the
  // next index, where no key is. At any earlier key the search goes on as
  // before. Nothing is sent after that last read-back either way.
  const bool last_exchange = c.exchange + 1 == clean.commands.size();
  if (operation.search_by_answer && c.command == kReadValue &&
      c.fault == FaultKind::kStatusRefused && last_exchange) {
    return {kStatusNoKey, false};
  }
  return {clean.status, false};
}

class ExchangeFaults : public KeyFixture, public ::testing::WithParamInterface<FaultCase> {};

// The failing command's status ends the operation, and everything is freed.
TEST_P(ExchangeFaults, EndsTheOperation) {
  const FaultCase& c = GetParam();
  SCOPED_TRACE(::testing::PrintToString(c));
  const Operation& operation = Operations()[c.operation];
  const CleanRun& clean = CleanRuns()[c.operation];
  AddFurtherKeys(bus, operation);
  bus.InjectFault(c.device, c.fault, c.skip);

  const Outcome outcome = Expected(c);
  EXPECT_EQ(operation.run(key, bus), outcome.status);

  // Up to the fault the traffic is the clean run's; a failure ends it there:
  // the failed step, the close of a key that did open, then nothing.
  std::vector<std::string> expected = clean.described;
  if (outcome.ends_there) {
    expected.resize(c.record);
    ExchangeRecord failed = clean.log[c.record];
    failed.ok = c.fault == FaultKind::kStatusRefused || c.fault == FaultKind::kWrongAcknowledge;
    if (c.fault == FaultKind::kOpenFails) failed.kind = Kind::kOpenRefused;
    expected.push_back(Describe(failed));
    if (c.fault != FaultKind::kOpenFails) expected.push_back("close " + std::to_string(c.device));
  }
  std::vector<std::string> logged;
  for (const ExchangeRecord& record : bus.Log()) logged.push_back(Describe(record));
  EXPECT_EQ(logged, expected);

  // The lock was held once, or once per block tried; the fixture checks that
  // each hold was released and every handle closed.
  const size_t holds = !operation.lock_per_exchange ? 1
                       : outcome.ends_there         ? c.exchange + 1
                                                    : clean.acquired;
  EXPECT_EQ(static_cast<size_t>(lock.acquired.load()), holds);
}

INSTANTIATE_TEST_SUITE_P(Each, ExchangeFaults, ::testing::ValuesIn(Cases()), CaseName);

// The cases come from the clean runs, so a clean run that failed or never
// reached the key would leave its operation untested without a sound.
TEST(ExchangeFaultCases, CleanRunsSucceedAndOnlyFindPortNeverOpensTheKey) {
  for (size_t op = 0; op < Operations().size(); ++op) {
    SCOPED_TRACE(Operations()[op].name);
    const CleanRun& clean = CleanRuns()[op];
    EXPECT_EQ(clean.status, kStatusOk);
    // FindPort is discovery alone, and this bus's discovery opens nothing.
    EXPECT_EQ(clean.commands.empty(), std::string_view(Operations()[op].name) == "FindPort");
  }
}

}  // namespace
}  // namespace nptarvik6::device
