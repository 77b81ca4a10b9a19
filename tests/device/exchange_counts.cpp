// What each key method costs the key: reports on the wire (sends and fetches),
// opens of the key, feature report length queries, lock holds and key
// discoveries, counted on the in-process virtual bus, each next to the count
// the method's required behaviour makes. The required counts are computed
// below from the rules the key methods must follow, never by running them, so
// that a method which merges requests, caches a length or a path, or asks the
// device once too often shows up as a difference.
//
// Calls go through the script method wrappers (the same table the plug-in and
// the bridge dispatch to), not straight to the key operations: a page pays for
// what the wrapper adds too, and YReadString's text area and EncString's hex
// area are sized there. Each wrapper runs exactly one key operation (DecString
// none), so the counts below are also the operations' own.
//
// Usage: nptarvik6_exchange_counts [--markdown] [--check]
//   --markdown  a Markdown table instead of the fixed-width one
//   --check     exit 1 when any count or status differs from the required one
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device/status.h"
#include "methods/method_call.h"
#include "platform/device_lock.h"
#include "platform/linux/iconv_code_page.h"
#include "virtualkey/virtual_bus.h"

namespace nptarvik6::exchange_counts {
namespace {

// ---------------------------------------------------------------------------
// Counts

struct Counts {
  int64_t locks = 0;        // lock holds
  int64_t discoveries = 0;  // key searches of the bus (FindKeyPath)
  int64_t opens = 0;        // opens of a device, refused ones included
  int64_t sends = 0;        // SET_FEATURE reports
  int64_t fetches = 0;      // GET_FEATURE reports
  int64_t length_queries = 0;

  int64_t exchanges() const { return sends + fetches; }

  Counts& operator+=(const Counts& other) {
    locks += other.locks;
    discoveries += other.discoveries;
    opens += other.opens;
    sends += other.sends;
    fetches += other.fetches;
    length_queries += other.length_queries;
    return *this;
  }
  friend Counts operator+(Counts a, const Counts& b) { return a += b; }
  friend Counts operator*(int64_t n, const Counts& c) {
    return {n * c.locks, n * c.discoveries, n * c.opens,
            n * c.sends, n * c.fetches,     n * c.length_queries};
  }
};

// ---------------------------------------------------------------------------
// The required counts.
//
// A device command is one self-contained exchange: it opens the key (one open,
// never a handle kept from an earlier command), sends at most one request
// report and fetches at most one answer report, and closes the key. Its
// requests and answers are never merged with another command's.
//
// The transport has two calls, one per report, and each asks the device for
// its feature report length afresh (a real system reads the report
// descriptor or the HID capabilities each time; nothing is cached, not even
// between the request and the answer of one command). The length it asks for
// is the one it frames the report at, and the one the request and answer are
// checked against before anything is sent. So a command makes exactly one
// length query per report: sends + fetches. Asking again just to check the
// fit is one query too many; asking once per command for both reports would
// be caching.

Counts Command(int64_t sends, int64_t fetches) {
  return {0, 0, 1, sends, fetches, sends + fetches};
}

// A request and its answer: version, extended version, ID, memory pieces,
// calculation, key halves, reset.
const Counts kRequestAndAnswer = Command(1, 1);
// The four value commands send a request and fetch nothing.
const Counts kValueCommand = Command(1, 0);
// The read-back of a value answer fetches without a request.
const Counts kReadValue = Command(0, 1);

const Counts kLockHold = {1, 0, 0, 0, 0, 0};
const Counts kDiscovery = {0, 1, 0, 0, 0, 0};

struct Required {
  Counts counts;
  Status status = kStatusOk;
};

int64_t CeilDiv(int64_t n, int64_t d) { return n <= 0 ? 0 : (n + d - 1) / d; }

// Memory bounds as the commands and operations see them.
constexpr int64_t kReadableEnd = 2031;    // a read piece ends at most here
constexpr int64_t kYWriteEnd = 2032;      // YWrite: address + length at most this
constexpr int64_t kYReadEnd = 2040;       // YRead: address + length at most this
constexpr int64_t kStringAreaEnd = 2032;  // string ranges end before this
constexpr int64_t kReadPiece = 16;
constexpr int64_t kWritePiece = 8;
constexpr int64_t kWriteAlignment = 16;

// Write splitting: a head from the address up to the next multiple of 16 (or
// the whole length, if shorter), then the rest; each of the two in pieces of 8
// bytes and one shorter last piece. So no piece is longer than 8 bytes and
// none crosses a multiple of 16, and L bytes at address a take
//   ceil(h / 8) + ceil((L - h) / 8) pieces, h = min(16 - a mod 16, L).
// Every piece is one request and one status answer under the one lock hold.
// The ranges that reach here end by 2032, so CmdWriteMemory's own bounds (8
// bytes, last byte at most 2048) never refuse a piece.
Required WriteTransfer(int64_t address, int64_t length) {
  Required r{kLockHold, kStatusOk};
  if (length <= 0) return r;
  const int64_t head = std::min(kWriteAlignment - address % kWriteAlignment, length);
  const int64_t pieces = CeilDiv(head, kWritePiece) + CeilDiv(length - head, kWritePiece);
  r.counts += pieces * kRequestAndAnswer;
  return r;
}

// Read splitting: pieces of 16 bytes from the address, unaligned, and one
// shorter last piece: ceil(L / 16) pieces. CmdReadMemory refuses a piece that
// starts beyond 2031 (-81) or ends beyond 2031 (-88) before it touches the
// key, and the operation stops there. Piece ends grow, so the pieces sent are
// those that end by 2031: all of them when a + L <= 2031, otherwise the whole
// pieces that fit, floor((2031 - a) / 16) (none when a > 2031); the first one
// refused is the next.
Required ReadTransfer(int64_t address, int64_t length) {
  Required r{kLockHold, kStatusOk};
  if (length <= 0) return r;
  int64_t pieces = CeilDiv(length, kReadPiece);
  if (address + length > kReadableEnd) {
    const int64_t fitting = address > kReadableEnd ? 0 : (kReadableEnd - address) / kReadPiece;
    const int64_t refused_at = address + fitting * kReadPiece;
    r.status = refused_at > kReadableEnd ? kStatusAddressOutOfRange : kStatusReadPastEnd;
    pieces = fitting;
  }
  r.counts += pieces * kRequestAndAnswer;
  return r;
}

// YWrite and YRead refuse a range beyond their end before the lock (-81).
Required YWrite(int64_t address, int64_t length) {
  if (address < 0 || length < 0 || address + length > kYWriteEnd) {
    return {{}, kStatusAddressOutOfRange};
  }
  return WriteTransfer(address, length);
}

Required YRead(int64_t address, int64_t length) {
  if (address < 0 || length < 0 || address + length > kYReadEnd) {
    return {{}, kStatusAddressOutOfRange};
  }
  return ReadTransfer(address, length);
}

// The string operations refuse a range that ends at 2032 or beyond (-47),
// also before the lock; otherwise they split as the byte transfers do.
Required YWriteString(int64_t address, int64_t text_length) {
  if (address < 0) return {{}, kStatusAddressOutOfRange};
  if (address + text_length >= kStringAreaEnd) return {{}, kStatusTextTooLong};
  return WriteTransfer(address, text_length);
}

Required YReadString(int64_t address, int64_t length) {
  if (address < 0) return {{}, kStatusAddressOutOfRange};
  if (address + length >= kStringAreaEnd) return {{}, kStatusTextTooLong};
  return ReadTransfer(address, length);
}

// One lock hold around one request and answer.
Required OneCommand() { return {kLockHold + kRequestAndAnswer, kStatusOk}; }

// The write-then-read operations: the value command, then the read-back, both
// under one hold, each its own open.
Required WriteThenRead() { return {kLockHold + kValueCommand + kReadValue, kStatusOk}; }

// ReSet: a version query first, so that no reset goes to a key that does not
// answer, then four resets (each accepted here), all under one hold.
constexpr int64_t kResetAttempts = 4;
Required ReSet() {
  return {kLockHold + kRequestAndAnswer + kResetAttempts * kRequestAndAnswer, kStatusOk};
}

// SetCal_2 and SetCal_New: the two key halves, under one hold.
Required SetCal() { return {kLockHold + 2 * kRequestAndAnswer, kStatusOk}; }

// EncString and EncString_New: a work area of c = max(n + 1, 8) bytes (the
// text, its terminator, zeros up to one block); only whole blocks go to the
// key, floor(c / 8) of them, each through the single-block operation with its
// own lock hold and one request and answer.
Required EncString(int64_t text_length) {
  const int64_t work = std::max<int64_t>(text_length + 1, 8);
  return {(work / 8) * (kLockHold + kRequestAndAnswer), kStatusOk};
}

// FindPort: one discovery under one hold; nothing is opened (discovery's own
// probing of devices is the platform bus's business, and this bus probes
// nothing).
Required FindPort(int64_t index, int64_t keys) {
  return {kLockHold + kDiscovery, index < keys ? kStatusOk : kStatusNoKey};
}

// FindPort_2 and FindPort_3: under one hold, for each index from the start, a
// fresh discovery of that index (no list of keys is kept between indices),
// then the value command and the read-back to the key found. The search ends
// at the first key that answers as expected (0), at the first index without a
// key (-92, after that index's discovery), or after index 126.
constexpr int64_t kSearchIndexEnd = 127;
Required FindPortByAnswer(int64_t start, int64_t keys, int64_t matching_index) {
  Required r{kLockHold, kStatusNoKey};
  for (int64_t index = start; index >= 0 && index < kSearchIndexEnd; ++index) {
    r.counts += kDiscovery;
    if (index >= keys) return r;
    r.counts += kValueCommand + kReadValue;
    if (index == matching_index) {
      r.status = kStatusOk;
      return r;
    }
  }
  return r;
}

// DecString decrypts in software: no lock, no key.
Required Nothing() { return {{}, kStatusOk}; }

// ---------------------------------------------------------------------------
// The measured side: a lock and a bus wrapper that count, around the virtual
// bus, which counts length queries and logs opens and reports.

class CountingLock final : public platform::DeviceLock {
 public:
  Handle Acquire() override {
    ++acquired_;
    return 1;
  }
  void Release(Handle) override { ++released_; }
  int64_t acquired() const { return acquired_; }
  int64_t released() const { return released_; }
  void Clear() { acquired_ = released_ = 0; }

 private:
  int64_t acquired_ = 0;
  int64_t released_ = 0;
};

class CountingBus final : public platform::HidBus {
 public:
  explicit CountingBus(virtualkey::VirtualBus& bus) : bus_(bus) {}
  bool FindKeyPath(int32_t index, platform::KeyPath& path) override {
    ++discoveries_;
    return bus_.FindKeyPath(index, path);
  }
  std::unique_ptr<platform::HidDevice> Open(std::string_view path) override {
    return bus_.Open(path);
  }
  int64_t discoveries() const { return discoveries_; }
  void Clear() { discoveries_ = 0; }

 private:
  virtualkey::VirtualBus& bus_;
  int64_t discoveries_ = 0;
};

// An argument of a method call: a number or a text.
struct Argument {
  bool is_text = false;
  double number = 0;
  std::string text;
};
Argument N(double number) { return {false, number, {}}; }
Argument T(std::string text) { return {true, 0, std::move(text)}; }

constexpr const char* kFactoryHalf = "FFFFFFFF";
constexpr uint32_t kSearchValue = 5;
constexpr uint8_t kWriteValueCommand = 0x03;
constexpr uint8_t kWriteValueNewCommand = 0x0A;

// What is attached when a case runs: `foreign_before` foreign HID devices,
// then `keys` keys with distinct IDs, so that each answers a value
// differently.
struct Setup {
  int keys = 1;
  int foreign_before = 0;
};

struct Case {
  std::string name;
  std::string method;
  Setup setup;
  // Builds the arguments; `bus` is set up, `path` names the first key.
  std::function<std::vector<Argument>(virtualkey::VirtualBus& bus, const std::string& path)>
      arguments;
  Required required;
};

// The answer the key at bus position `device` gives to the search value.
uint32_t AnswerOf(virtualkey::VirtualBus& bus, size_t device, uint8_t command) {
  return bus.WithKey(device,
                     [command](auto& key) { return key.ValueAnswer(command, kSearchValue); });
}

std::vector<Argument> PathOnly(virtualkey::VirtualBus&, const std::string& path) {
  return {T(path)};
}

std::string Describe(std::string_view method, std::string_view detail) {
  return std::string(method) + " " + std::string(detail);
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  auto add = [&cases](std::string name, std::string method, auto arguments, Required required,
                      Setup setup = {}) {
    cases.push_back({std::move(name), std::move(method), setup, std::move(arguments), required});
  };

  // Queries, values and the other single-command operations.
  for (const char* method :
       {"GetVersion", "GetVersionEx", "GetID_1", "GetID_2", "Cal", "Cal_New"}) {
    add(method, method, PathOnly, OneCommand());
  }
  add("sRead", "sRead", PathOnly, Required{kLockHold + kReadValue, kStatusOk});
  for (const char* method : {"sWrite", "sWrite_2"}) {
    add(
        method, method,
        [](virtualkey::VirtualBus&, const std::string& path) {
          return std::vector{N(kSearchValue), T(path)};
        },
        Required{kLockHold + kValueCommand, kStatusOk});
  }
  for (const char* method : {"sWriteEx", "sWrite_2Ex", "sWriteEx_New", "sWrite_2Ex_New"}) {
    add(
        method, method,
        [](virtualkey::VirtualBus&, const std::string& path) {
          return std::vector{N(kSearchValue), T(path)};
        },
        WriteThenRead());
  }
  for (const char* method : {"SetReadPassword", "SetWritePassword"}) {
    // The factory password written over itself, so the key stays usable.
    add(
        method, method,
        [](virtualkey::VirtualBus&, const std::string& path) {
          return std::vector{T(kFactoryHalf), T(kFactoryHalf), T(kFactoryHalf), T(kFactoryHalf),
                             T(path)};
        },
        OneCommand());
  }
  for (const char* method : {"SetCal_2", "SetCal_New"}) {
    add(
        method, method,
        [](virtualkey::VirtualBus&, const std::string& path) {
          return std::vector{T("0123456789ABCDEF0123456789ABCDEF"), T(path)};
        },
        SetCal());
  }
  add("ReSet", "ReSet", PathOnly, ReSet());
  add(
      "DecString", "DecString",
      [](virtualkey::VirtualBus&, const std::string&) {
        return std::vector{T("0123456789ABCDEF00"), T("0123456789ABCDEF")};
      },
      Nothing());

  // Searches.
  for (int index : {0, 1}) {
    add(
        Describe("FindPort", "index " + std::to_string(index) + ", 1 key"), "FindPort",
        [index](virtualkey::VirtualBus&, const std::string&) { return std::vector{N(index)}; },
        FindPort(index, 1));
  }
  auto search = [](uint8_t command, size_t matching_device) {
    return [command, matching_device](virtualkey::VirtualBus& bus, const std::string&) {
      return std::vector{N(0), N(kSearchValue),
                         N(static_cast<int32_t>(AnswerOf(bus, matching_device, command)))};
    };
  };
  add("FindPort_2 key at index 0", "FindPort_2", search(kWriteValueCommand, 0),
      FindPortByAnswer(0, 1, 0));
  add("FindPort_2 key behind 15 foreign", "FindPort_2", search(kWriteValueCommand, 15),
      FindPortByAnswer(0, 1, 0), Setup{1, 15});
  add("FindPort_2 3rd of 3 keys answers", "FindPort_2", search(kWriteValueCommand, 2),
      FindPortByAnswer(0, 3, 2), Setup{3, 0});
  add(
      "FindPort_2 start 1, 2nd of 3 keys", "FindPort_2",
      [](virtualkey::VirtualBus& bus, const std::string&) {
        return std::vector{N(1), N(kSearchValue),
                           N(static_cast<int32_t>(AnswerOf(bus, 1, kWriteValueCommand)))};
      },
      FindPortByAnswer(1, 3, 1), Setup{3, 0});
  add(
      "FindPort_2 none of 2 keys answers", "FindPort_2",
      [](virtualkey::VirtualBus& bus, const std::string&) {
        // An answer neither key gives to the value.
        uint32_t expected = 0;
        while (expected == AnswerOf(bus, 0, kWriteValueCommand) ||
               expected == AnswerOf(bus, 1, kWriteValueCommand)) {
          ++expected;
        }
        return std::vector{N(0), N(kSearchValue), N(static_cast<int32_t>(expected))};
      },
      FindPortByAnswer(0, 2, -1), Setup{2, 0});
  add("FindPort_3 key behind 15 foreign", "FindPort_3", search(kWriteValueNewCommand, 15),
      FindPortByAnswer(0, 1, 0), Setup{1, 15});

  // Byte transfers: lengths around one read piece (16) and the whole area, at
  // addresses that are aligned to 16, to 8 only, or to neither, and one just
  // before a multiple of 16. YWrite's range ends at 2032 and YRead's at 2040,
  // where the last read piece is refused by the command's own bound.
  auto transfer = [](int64_t address, int64_t length) {
    return [address, length](virtualkey::VirtualBus&, const std::string& path) {
      return std::vector{N(static_cast<double>(address)), N(static_cast<double>(length)),
                         T(kFactoryHalf), T(kFactoryHalf), T(path)};
    };
  };
  auto where = [](int64_t address, int64_t length) {
    return "a=" + std::to_string(address) + " n=" + std::to_string(length);
  };
  constexpr int64_t kAddresses[] = {0, 1, 7, 8, 15};
  constexpr int64_t kLengths[] = {1, 16, 17, 2031};
  for (int64_t length : kLengths) {
    for (int64_t address : kAddresses) {
      add(Describe("YWrite", where(address, length)), "YWrite", transfer(address, length),
          YWrite(address, length));
    }
  }
  for (auto [address, length] :
       {std::pair<int64_t, int64_t>{0, 2032}, {2024, 8}, {2024, 9}, {3, 30}, {16, 0}}) {
    add(Describe("YWrite", where(address, length)), "YWrite", transfer(address, length),
        YWrite(address, length));
  }
  for (int64_t length : kLengths) {
    for (int64_t address : kAddresses) {
      add(Describe("YRead", where(address, length)), "YRead", transfer(address, length),
          YRead(address, length));
    }
  }
  for (auto [address, length] : {std::pair<int64_t, int64_t>{2015, 16},
                                 {2016, 16},
                                 {2020, 16},
                                 {2032, 8},
                                 {5, 40},
                                 {16, 0}}) {
    add(Describe("YRead", where(address, length)), "YRead", transfer(address, length),
        YRead(address, length));
  }

  // Texts.
  auto write_string = [](int64_t address, int64_t length) {
    return [address, length](virtualkey::VirtualBus&, const std::string& path) {
      return std::vector{T(std::string(static_cast<size_t>(length), 'a')),
                         N(static_cast<double>(address)), T(kFactoryHalf), T(kFactoryHalf),
                         T(path)};
    };
  };
  // Both string methods go through the same ranges; YReadString also through
  // a length of 0.
  constexpr std::pair<int64_t, int64_t> kTextRanges[] = {{0, 1},  {15, 1},  {0, 16},   {7, 16},
                                                         {0, 17}, {15, 17}, {0, 2031}, {1, 2031}};
  for (auto [address, length] : kTextRanges) {
    add(Describe("YWriteString", where(address, length)), "YWriteString",
        write_string(address, length), YWriteString(address, length));
  }
  for (auto [address, length] : kTextRanges) {
    add(Describe("YReadString", where(address, length)), "YReadString", transfer(address, length),
        YReadString(address, length));
  }
  add(Describe("YReadString", where(0, 0)), "YReadString", transfer(0, 0), YReadString(0, 0));
  for (int64_t length : {1, 7, 8, 15, 16, 1024}) {
    add(
        Describe("EncString", "n=" + std::to_string(length)), "EncString",
        [length](virtualkey::VirtualBus&, const std::string& path) {
          return std::vector{T(std::string(static_cast<size_t>(length), 'e')), T(path)};
        },
        EncString(length));
  }
  add(
      "EncString_New n=8", "EncString_New",
      [](virtualkey::VirtualBus&, const std::string& path) {
        return std::vector{T(std::string(8, 'e')), T(path)};
      },
      EncString(8));
  return cases;
}

// ---------------------------------------------------------------------------
// Running a case

struct Measured {
  Counts counts;
  Status status = kStatusOk;
  // Faults that are no count: a handle left open, a lock hold not released,
  // a log that dropped records.
  std::string problem;
};

class Runner {
 public:
  Runner() : counting_bus_(bus_), code_page_(1252) { bus_.EnableLog(kLogCapacity); }

  bool Run(const Case& c, Measured& measured) {
    bus_.Reset();
    for (int i = 0; i < c.setup.foreign_before; ++i) {
      bus_.AddForeignDevice(0x046D, static_cast<uint16_t>(0xC31C + i));
    }
    size_t first_key = 0;
    for (int i = 0; i < c.setup.keys; ++i) {
      virtualkey::VirtualKeyConfig config;
      config.id_second = static_cast<uint32_t>(i + 1);
      const size_t device = bus_.AddKey(config);
      if (i == 0) first_key = device;
    }
    const std::vector<Argument> arguments = c.arguments(bus_, bus_.Path(first_key));

    const methods::MethodEntry* entry = methods::FindMethod(c.method);
    if (entry == nullptr) {
      std::fprintf(stderr, "no method %s\n", c.method.c_str());
      return false;
    }
    std::vector<NPVariant> variants;
    for (const Argument& argument : arguments) {
      variants.push_back(argument.is_text ? methods::BorrowedString(argument.text)
                                          : methods::DoubleValue(argument.number));
    }

    bus_.ClearLog();  // also zeroes the length queries
    lock_.Clear();
    counting_bus_.Clear();
    methods::ObjectState state;
    methods::MethodCaller({counting_bus_, lock_}, code_page_).Call(entry->wrapper, state, variants);

    measured = {};
    measured.status = state.last_error;
    measured.counts.locks = lock_.acquired();
    measured.counts.discoveries = counting_bus_.discoveries();
    measured.counts.length_queries = static_cast<int64_t>(bus_.LengthQueries());
    const auto log = bus_.Log();
    for (const virtualkey::ExchangeRecord& record : log) {
      using Kind = virtualkey::ExchangeRecord::Kind;
      switch (record.kind) {
        case Kind::kOpen:
        case Kind::kOpenRefused:
          ++measured.counts.opens;
          break;
        case Kind::kSetFeature:
          ++measured.counts.sends;
          break;
        case Kind::kGetFeature:
          ++measured.counts.fetches;
          break;
        case Kind::kClose:
          break;
      }
    }
    if (log.size() >= kLogCapacity) measured.problem = "log full, counts unreliable";
    if (bus_.OpenHandles() != 0) measured.problem = "a handle was left open";
    if (lock_.acquired() != lock_.released()) measured.problem = "a lock hold was not released";
    return true;
  }

 private:
  // Far more records than the largest case makes (about a thousand).
  static constexpr size_t kLogCapacity = 1 << 16;

  virtualkey::VirtualBus bus_;
  CountingBus counting_bus_;
  CountingLock lock_;
  platform::IconvCodePage code_page_;
};

// ---------------------------------------------------------------------------
// The table

struct Row {
  const Case* source;
  Measured measured;
};

struct Column {
  const char* title;
  int64_t (*of)(const Counts&);
};

const Column kColumns[] = {
    {"Exchanges", [](const Counts& c) { return c.exchanges(); }},
    {"Opens", [](const Counts& c) { return c.opens; }},
    {"Length queries", [](const Counts& c) { return c.length_queries; }},
    {"Locks", [](const Counts& c) { return c.locks; }},
    {"Discoveries", [](const Counts& c) { return c.discoveries; }},
};

// What differs in a row, in words; empty when nothing does.
std::string Differences(const Row& row) {
  const Counts& got = row.measured.counts;
  const Counts& want = row.source->required.counts;
  std::string text;
  auto note = [&text](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
  auto compare = [&note](const char* what, int64_t g, int64_t w) {
    if (g == w) return;
    note(std::string(what) + (g > w ? " +" : " ") + std::to_string(g - w));
  };
  if (row.measured.status != row.source->required.status) note("status");
  compare("sends", got.sends, want.sends);
  compare("fetches", got.fetches, want.fetches);
  compare("opens", got.opens, want.opens);
  compare("length queries", got.length_queries, want.length_queries);
  compare("locks", got.locks, want.locks);
  compare("discoveries", got.discoveries, want.discoveries);
  if (!row.measured.problem.empty()) note(row.measured.problem);
  return text;
}

constexpr int kNameWidth = 34;
constexpr int kPairWidth = 6;

void PrintPlain(const std::vector<Row>& rows) {
  std::printf("%-*s  %-13s", kNameWidth, "Operation and case", "Status");
  for (const Column& column : kColumns) std::printf("  %-*s", 2 * kPairWidth + 2, column.title);
  std::printf("  %s\n", "Differs");
  std::printf("%-*s  %*s %*s", kNameWidth, "", kPairWidth, "got", kPairWidth, "req");
  for (size_t i = 0; i < std::size(kColumns); ++i) {
    std::printf("  %*s %*s ", kPairWidth, "got", kPairWidth, "req");
  }
  std::printf("\n");
  for (const Row& row : rows) {
    const Counts& got = row.measured.counts;
    const Counts& want = row.source->required.counts;
    const Status got_status = row.measured.status;
    const Status want_status = row.source->required.status;
    std::printf("%-*s  %*d %*d", kNameWidth, row.source->name.c_str(), kPairWidth, got_status,
                kPairWidth, want_status);
    for (const Column& column : kColumns) {
      const int64_t g = column.of(got);
      const int64_t w = column.of(want);
      std::printf("  %*lld %*lld%c", kPairWidth, static_cast<long long>(g), kPairWidth,
                  static_cast<long long>(w), g == w ? ' ' : '*');
    }
    const std::string differences = Differences(row);
    std::printf("  %s\n", differences.c_str());
  }
}

void PrintMarkdown(const std::vector<Row>& rows) {
  std::printf("| Operation and case | Status");
  for (const Column& column : kColumns) std::printf(" | %s", column.title);
  std::printf(" | Differs |\n|---|---:");
  for (size_t i = 0; i < std::size(kColumns); ++i) std::printf("|---:");
  std::printf("|---|\n");
  auto cell = [](long long g, long long w) {
    // Measured / required; a measured count in bold differs.
    return g == w ? std::to_string(g) + " / " + std::to_string(w)
                  : "**" + std::to_string(g) + "** / " + std::to_string(w);
  };
  for (const Row& row : rows) {
    std::printf("| %s | %s", row.source->name.c_str(),
                cell(row.measured.status, row.source->required.status).c_str());
    for (const Column& column : kColumns) {
      std::printf(
          " | %s",
          cell(column.of(row.measured.counts), column.of(row.source->required.counts)).c_str());
    }
    std::printf(" | %s |\n", Differences(row).c_str());
  }
}

}  // namespace
}  // namespace nptarvik6::exchange_counts

int main(int argc, char** argv) {
  using namespace nptarvik6::exchange_counts;
  bool markdown = false;
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--markdown") {
      markdown = true;
    } else if (option == "--check") {
      check = true;
    } else {
      std::fprintf(stderr, "usage: %s [--markdown] [--check]\n", argv[0]);
      return 2;
    }
  }

  const std::vector<Case> cases = Cases();
  std::vector<Row> rows;
  Runner runner;
  for (const Case& c : cases) {
    Row row{&c, {}};
    if (!runner.Run(c, row.measured)) return 2;
    rows.push_back(std::move(row));
  }

  if (markdown) {
    PrintMarkdown(rows);
  } else {
    PrintPlain(rows);
  }
  const auto differing = std::count_if(rows.begin(), rows.end(),
                                       [](const Row& row) { return !Differences(row).empty(); });
  std::printf(
      "\n%zu cases, %lld differ from the required counts. %s; exchanges are sends plus "
      "fetches.\n",
      rows.size(), static_cast<long long>(differing),
      markdown ? "Each cell is measured / required, a measured count in bold differs"
               : "Measured first, required second, * marks a difference");
  return check && differing > 0 ? 1 : 0;
}
