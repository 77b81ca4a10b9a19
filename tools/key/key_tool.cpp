// nptarvik6-key: sees, checks and provisions keys from a shell. Every key
// command is one of the plug-in's own key operations, under the same lock and
// with the same status codes, so that what the tool reports is what a page
// would see.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "codec/hex.h"
#include "codec/secure_wipe.h"
#include "device/key_operations.h"
#include "device/status.h"
#include "methods/method_table.h"
#include "virtualkey/virtual_bus.h"
#include "virtualkey/virtual_setup.h"

#ifdef _WIN32
#include <io.h>

#include "platform/win32/semaphore_device_lock.h"
#include "platform/win32/setupapi_hid_bus.h"
#include "platform/win32/win32_code_page.h"
#define NPTARVIK6_IS_TERMINAL(fd) (_isatty(fd) != 0)
#else
#include <unistd.h>

#include "platform/linux/flock_device_lock.h"
#include "platform/linux/hidraw_bus.h"
#include "platform/linux/iconv_code_page.h"
#define NPTARVIK6_IS_TERMINAL(fd) (isatty(fd) != 0)
// A test build points the bus at a folder of virtual hidraw nodes served over
// FUSE as regular files; the product reads /dev and opens hidraw devices only.
#ifndef NPTARVIK6_DEVICE_FOLDER
#define NPTARVIK6_DEVICE_FOLDER "/dev"
#endif
#endif

namespace nptarvik6::keytool {
namespace {

using Json = nlohmann::ordered_json;

// Exit codes: 0 means success, 1 means a key operation or file write failed, and 2 means a usage
// error or no attached key.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoKey = 2;
// Upper bound on the indexes List probes, so the search ends even if FindPort never fails.
constexpr int32_t kMaxListedKeys = 128;

// The virtual bus lives in this process alone, so nothing else can take its
// traffic: its lock never waits.
class FreeLock final : public platform::DeviceLock {
 public:
  // No other process shares the virtual bus, so Acquire hands back a fixed handle at once and
  // Release has nothing to undo.
  Handle Acquire() override { return 1; }
  void Release(Handle) override {}
};

// A text that may hold a secret; wiped when it goes.
struct Secret {
  // Copies are deleted so a secret lives in one buffer only. The destructor wipes that buffer's
  // characters when the Secret goes out of scope.
  std::string text;
  Secret() = default;
  explicit Secret(std::string from) : text(std::move(from)) {}
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { codec::SecureWipe(std::span<char>(text)); }
};

// Wipes the characters of every string in place. Sizes are left unchanged.
void WipeAll(std::vector<std::string>& texts) {
  for (std::string& text : texts) codec::SecureWipe(std::span<char>(text));
}

// The bus, lock and code page the commands run on.
struct Session {
  // The Session holds references only. The bus, lock and code page must outlive every command run
  // on it, which RunWords arranges through its locals and statics.
  platform::HidBus& bus;
  platform::DeviceLock& lock;
  platform::CodePage& code_page;
  bool json = false;

  device::KeyContext key() const { return {bus, lock}; }
};

// What the command line asked for.
struct Request {
  bool virtual_bus = false;
  // Used only with --virtual. Without --setup, the virtual bus gets the default device set.
  std::string setup{virtualkey::kDefaultSetup};
  bool json = false;
  // Key selection.
  std::optional<int32_t> key_index;
  std::string path;
  // Arguments.
  bool second = false;
  bool newer = false;
  bool text = false;
  bool yes = false;
  bool password_stdin = false;
  // Set by Dispatch from the --text option's count, because an empty --text "" still counts as a
  // text to write.
  bool text_given = false;
  int64_t value = 0;
  int32_t address = 0;
  int32_t length = 0;
  std::string out;
  std::string hex;
  std::string text_argument;
  std::string file;
  std::string key_text;
  std::string block_text;
  std::vector<std::string> password;
  std::vector<std::string> passwords;  // write first, write second, new first, new second
};

void Print(const Session& session, const Json& answer, const std::string& human) {
  if (session.json) {
    // Writes one JSON object per line. Invalid UTF-8 is replaced instead of making dump throw. In
    // text mode, an empty human text prints nothing.
    std::cout << answer.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
  } else if (!human.empty()) {
    std::cout << human;
  }
}

// Reports a failed key operation and returns exit code 1. JSON goes to standard output so a
// batch's answers stay one object per line; text goes to standard error, with the status's name
// and meaning.
int Fail(const Session& session, std::string_view what, Status status) {
  const StatusInfo info = DescribeStatus(status);
  if (session.json) {
    Json answer;
    answer["ok"] = false;
    answer["command"] = what;
    answer["status"] = status;
    answer["name"] = info.name;
    answer["meaning"] = info.meaning;
    Print(session, answer, {});
  } else {
    std::cerr << "nptarvik6-key: " << what << " failed: status " << status << " " << info.name
              << ": " << info.meaning << '\n';
  }
  return kExitFailed;
}

// The session is null when the error comes before a session exists, for example a parse error;
// then no JSON line is written. The reason and the help always go to standard error, and the exit
// code is 2.
int UsageError(const Session* session, const std::string& why, const std::string& usage) {
  if (session != nullptr && session->json) {
    Json answer;
    answer["ok"] = false;
    answer["usage_error"] = why;
    std::cout << answer.dump() << '\n';
  }
  std::cerr << "nptarvik6-key: " << why << "\n\n" << usage;
  return kExitUsage;
}

std::string Hex(std::span<const uint8_t> bytes) {
  // BytesToHex writes a terminating zero, so one extra char is allocated and popped afterwards.
  // For example, 3 bytes give a 7-char buffer and a 6-digit result.
  std::string text(2 * bytes.size() + 1, '\0');
  codec::BytesToHex(bytes, std::span<char>(text));
  text.pop_back();
  return text;
}

std::string Word(uint32_t value) {
  char text[9];
  // Eight upper-case hex digits plus the terminator fit the 9-char buffer: 0xFFFFFFFF prints as
  // FFFFFFFF and 0x2A as 0000002A.
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

bool IsHexDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// Hex bytes, blanks between them allowed; nullopt when not whole bytes.
std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '\t') continue;
    digits.push_back(c);
  }
  // Only whole bytes are accepted: the digits left after dropping blanks must be nonempty, even in
  // number and all hex.
  if (digits.empty() || digits.size() % 2 != 0 || !IsHexDigits(digits)) return std::nullopt;
  std::vector<uint8_t> bytes(digits.size() / 2);
  codec::HexToBytes(digits, bytes);
  return bytes;
}

// A hex dump: 16 bytes a line, each line starting with its key address.
std::string Dump(std::span<const uint8_t> bytes, int32_t address) {
  std::ostringstream out;
  for (size_t offset = 0; offset < bytes.size(); offset += 16) {
    char head[16];
    // Each line is labelled with the key address of its first byte. With address 0x10 and 20
    // bytes, this prints "0010:" followed by 16 bytes, then "0020:" followed by 4.
    std::snprintf(head, sizeof head, "%04X:", static_cast<unsigned>(address + offset));
    out << head;
    for (size_t i = offset; i < std::min(bytes.size(), offset + 16); ++i) {
      char byte[4];
      std::snprintf(byte, sizeof byte, " %02X", bytes[i]);
      out << byte;
    }
    out << '\n';
  }
  return out.str();
}

// The path of the key the request selects: --path as given, --key by search,
// otherwise the empty path (the first attached key).
Status SelectPath(const Session& session, const Request& request, std::string& path) {
  // --key is resolved by asking the bus for the attached key at that index. A missing index
  // returns FindPort's status, and path is left as it was.
  if (request.key_index) {
    platform::KeyPath found{};
    const Status status = device::FindPort(session.key(), *request.key_index, found);
    if (status != kStatusOk) return status;
    path = platform::PathText(found);
    return kStatusOk;
  }
  path = request.path;
  return kStatusOk;
}

// The password halves from --password, --password-stdin or NPTARVIK6_PASSWORD,
// in that order; false with `why` when none gives two halves.
bool TakePassword(Request& request, Secret& first, Secret& second, std::string& why) {
  std::vector<std::string> halves;
  // The first source that is present wins. The swap moves the halves out of the request, so the
  // request keeps no copy of the password.
  if (!request.password.empty()) {
    halves.swap(request.password);
  } else {
    Secret line;
    if (request.password_stdin) {
      // Reads only one line of standard input. The line is split on whitespace just like the
      // environment variable.
      std::getline(std::cin, line.text);
    } else if (const char* variable = std::getenv("NPTARVIK6_PASSWORD")) {
      line.text = variable;
    } else {
      why =
          "a password is needed: --password HALF1 HALF2, --password-stdin or "
          "NPTARVIK6_PASSWORD=\"HALF1 HALF2\"";
      return false;
    }
    // For example, "AB12 CD34" splits into two halves, while "AB12" or "A B C" leave a count other
    // than 2 and are refused.
    std::istringstream words(line.text);
    std::string word;
    while (words >> word) halves.push_back(word);
    // The last word read stays in this buffer. It is wiped here; every word pushed into halves is
    // wiped by WipeAll below.
    codec::SecureWipe(std::span<char>(word));
  }
  const bool ok = halves.size() == 2;
  if (ok) {
    first.text = halves[0];
    second.text = halves[1];
  } else {
    why = "the password is two hex halves";
  }
  // The halves are wiped whether or not they were accepted. Only the two Secrets keep the password
  // beyond this point.
  WipeAll(halves);
  return ok;
}

struct KeyDescription {
  int32_t version = 0;
  int32_t extended = 0;
  uint32_t id_first = 0;
  uint32_t id_second = 0;
};

Status Describe(const Session& session, std::string_view path, KeyDescription& key) {
  // Three queries run in order and stop at the first failing status. On failure, the later fields
  // keep their zero defaults.
  Status status = device::GetVersion(session.key(), key.version, path);
  if (status == kStatusOk) status = device::GetVersionEx(session.key(), key.extended, path);
  if (status == kStatusOk) status = device::GetID(session.key(), key.id_first, key.id_second, path);
  return status;
}

Json DescriptionJson(const KeyDescription& key) {
  Json answer;
  answer["version"] = key.version;
  answer["extended_version"] = key.extended;
  answer["id"] = Json::array({Word(key.id_first), Word(key.id_second)});
  return answer;
}

std::string DescriptionText(const KeyDescription& key) {
  return "version " + std::to_string(key.version) + ", extended version " +
         std::to_string(key.extended) + ", ID " + Word(key.id_first) + " " + Word(key.id_second);
}

int List(const Session& session) {
  Json keys = Json::array();
  std::string human;
  // Probes indexes 0, 1, 2 and so on until FindPort fails. A key that is found but cannot be
  // described aborts the whole listing with that key's path in the message.
  for (int32_t index = 0; index < kMaxListedKeys; ++index) {
    platform::KeyPath found{};
    if (device::FindPort(session.key(), index, found) != kStatusOk) break;
    const std::string path(platform::PathText(found));
    KeyDescription key;
    const Status status = Describe(session, path, key);
    if (status != kStatusOk) return Fail(session, "list (" + path + ")", status);
    Json entry;
    entry["index"] = index;
    entry["path"] = path;
    entry.update(DescriptionJson(key));
    keys.push_back(std::move(entry));
    human += std::to_string(index) + "  " + path + "  " + DescriptionText(key) + '\n';
  }
  // No key found is not a key failure, so it reports exit code 2 rather than a status.
  if (keys.empty()) {
    if (session.json) {
      Print(session, Json{{"ok", false}, {"keys", keys}, {"message", "no key attached"}}, {});
    } else {
      std::cerr << "nptarvik6-key: no key attached\n";
    }
    return kExitNoKey;
  }
  Print(session, Json{{"ok", true}, {"keys", keys}}, human);
  return 0;
}

int Info(const Session& session, const Request& request) {
  std::string path;
  Status status = SelectPath(session, request, path);
  KeyDescription key;
  if (status == kStatusOk) status = Describe(session, path, key);
  if (status != kStatusOk) return Fail(session, "info", status);
  Json answer{{"ok", true}, {"path", path}};
  answer.update(DescriptionJson(key));
  // An empty path means the first attached key was used, so no path is printed before the
  // description.
  Print(session, answer, (path.empty() ? "" : path + "  ") + DescriptionText(key) + '\n');
  return 0;
}

int Value(const Session& session, const Request& request) {
  std::string path;
  Status status = SelectPath(session, request, path);
  // The value is truncated to 32 bits: -1 is sent as 0xFFFFFFFF.
  const auto value = static_cast<uint32_t>(request.value);
  uint32_t answer = 0;
  if (status == kStatusOk) {
    // --second and --new together choose one of four value functions.
    const auto operation = request.second
                               ? (request.newer ? device::sWrite_2Ex_New : device::sWrite_2Ex)
                               : (request.newer ? device::sWriteEx_New : device::sWriteEx);
    status = operation(session.key(), value, answer, path);
  }
  if (status != kStatusOk) return Fail(session, "value", status);
  // The answer is shown both as unsigned hex and as a signed decimal, so 0xFFFFFFFF prints as
  // FFFFFFFF -1.
  const auto signed_answer = static_cast<int32_t>(answer);
  Print(session,
        Json{{"ok", true}, {"value", value}, {"hex", Word(answer)}, {"decimal", signed_answer}},
        Word(answer) + "  " + std::to_string(signed_answer) + '\n');
  return 0;
}

int Reset(const Session& session, const Request& request) {
  std::string path;
  Status status = SelectPath(session, request, path);
  if (status == kStatusOk) status = device::ReSet(session.key(), path);
  if (status != kStatusOk) return Fail(session, "reset", status);
  Print(session, Json{{"ok", true}}, "key reset\n");
  return 0;
}

int Read(const Session& session, Request& request, const std::string& usage) {
  Secret first, second;
  std::string why;
  // The password is taken before the key is selected. A missing or malformed password is a usage
  // error, and the key is never touched.
  if (!TakePassword(request, first, second, why)) return UsageError(&session, why, usage);
  std::string path;
  Status status = SelectPath(session, request, path);
  // Sized from LEN, which the grammar holds at 1 or more.
  std::vector<uint8_t> bytes(static_cast<size_t>(request.length));
  if (status == kStatusOk) {
    status = request.text ? device::YReadString(session.key(), bytes, request.address,
                                                request.length, first.text, second.text, path)
                          : device::YRead(session.key(), bytes, request.address, request.length,
                                          first.text, second.text, path);
  }
  // Whatever bytes the key may have written into the buffer are wiped before failing.
  if (status != kStatusOk) {
    codec::SecureWipe(std::span<uint8_t>(bytes));
    return Fail(session, "read", status);
  }
  Json answer{{"ok", true}, {"address", request.address}, {"length", request.length}};
  std::string human;
  // --out and --text exclude each other in the grammar. Without either, the bytes are shown as
  // hex: a single string in JSON, a dump in text mode.
  if (!request.out.empty()) {
    std::ofstream file(request.out, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) {
      codec::SecureWipe(std::span<uint8_t>(bytes));
      std::cerr << "nptarvik6-key: cannot write " << request.out << '\n';
      return kExitFailed;
    }
    answer["out"] = request.out;
    human = std::to_string(bytes.size()) + " bytes written to " + request.out + '\n';
  } else if (request.text) {
    // Key memory holds ANSI texts, up to their first zero byte.
    const auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
    const std::string ansi(bytes.begin(), end);
    std::string utf8;
    // A failed code page conversion is reported with the out-of-memory status.
    if (!session.code_page.AnsiToUtf8(ansi, utf8)) return Fail(session, "read", kStatusOutOfMemory);
    answer["text"] = utf8;
    human = utf8 + '\n';
  } else {
    answer["hex"] = Hex(bytes);
    human = Dump(bytes, request.address);
  }
  // Wiped before printing. The answer and human texts built above still hold what was read.
  codec::SecureWipe(std::span<uint8_t>(bytes));
  Print(session, answer, human);
  return 0;
}

int Write(const Session& session, Request& request, const std::string& usage) {
  std::vector<uint8_t> bytes;
  std::string ansi;
  // The byte sources are checked and loaded before the password, so a bad source is reported
  // without consuming a --password-stdin line.
  if (request.hex.empty() && request.file.empty() && !request.text_given) {
    return UsageError(&session, "write takes --hex, --text or --file", usage);
  }
  // Sources are tried in the order hex, file, text. The grammar lets only one of them be given.
  if (!request.hex.empty()) {
    auto parsed = ParseHexBytes(request.hex);
    if (!parsed) return UsageError(&session, "--hex takes whole bytes in hex digits", usage);
    bytes = std::move(*parsed);
  } else if (!request.file.empty()) {
    std::ifstream file(request.file, std::ios::binary);
    if (!file) return UsageError(&session, "cannot read " + request.file, usage);
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    // An empty file is refused, so bytes is nonempty for both hex and file, and an empty bytes
    // buffer below means the --text source.
    if (bytes.empty()) return UsageError(&session, request.file + " is empty", usage);
  } else {
    if (!session.code_page.Utf8ToAnsi(request.text_argument, ansi)) {
      return Fail(session, "write", kStatusOutOfMemory);
    }
  }
  Secret first, second;
  std::string why;
  if (!TakePassword(request, first, second, why)) return UsageError(&session, why, usage);
  std::string path;
  Status status = SelectPath(session, request, path);
  size_t written = 0;
  if (status == kStatusOk) {
    // --text goes through the string write with the ANSI form of the text; hex and file bytes go
    // through the raw write with their own length.
    if (bytes.empty()) {
      status =
          device::YWriteString(session.key(), ansi, request.address, first.text, second.text, path);
      written = ansi.size();
    } else {
      status = device::YWrite(session.key(), bytes, request.address,
                              static_cast<int32_t>(bytes.size()), first.text, second.text, path);
      written = bytes.size();
    }
  }
  // The sources are wiped whether or not the write succeeded. The passwords are wiped by the
  // Secrets' destructors.
  codec::SecureWipe(std::span<uint8_t>(bytes));
  codec::SecureWipe(std::span<char>(ansi));
  if (status != kStatusOk) return Fail(session, "write", status);
  Print(session, Json{{"ok", true}, {"address", request.address}, {"length", written}},
        std::to_string(written) + " bytes written at " + std::to_string(request.address) + '\n');
  return 0;
}

// Asks on a terminal before a change that can lock the owner out.
bool Confirm(const Request& request, std::string_view what) {
  // Asks only when standard input is a terminal, so piped and batch runs go ahead without a
  // prompt, just as with --yes.
  if (request.yes || !NPTARVIK6_IS_TERMINAL(0)) return true;
  std::cerr << "Change the key's " << what
            << "? A forgotten write password cannot be recovered. Type yes to go on: ";
  std::string answer;
  std::getline(std::cin, answer);
  return answer == "yes";
}

int SetPassword(const Session& session, Request& request, bool write) {
  const std::string_view what = write ? "write password" : "read password";
  const std::string command = write ? "set-write-password" : "set-read-password";
  // Four halves are present, because the grammar requires exactly four positional words. They are
  // copied into Secrets, and the request's copies are wiped at once.
  Secret current_first(request.passwords[0]), current_second(request.passwords[1]);
  Secret new_first(request.passwords[2]), new_second(request.passwords[3]);
  WipeAll(request.passwords);
  // Anything other than the exact answer yes leaves the key unchanged, with exit code 1.
  if (!Confirm(request, what)) {
    std::cerr << "nptarvik6-key: nothing changed\n";
    return kExitFailed;
  }
  std::string path;
  Status status = SelectPath(session, request, path);
  if (status == kStatusOk) {
    status = (write ? device::SetWritePassword : device::SetReadPassword)(
        session.key(), current_first.text, current_second.text, new_first.text, new_second.text,
        path);
  }
  if (status != kStatusOk) return Fail(session, command, status);
  Print(session, Json{{"ok", true}}, std::string(what) + " changed\n");
  return 0;
}

int SetCal(const Session& session, const Request& request, const std::string& usage) {
  // KEYHEX must be 1 to 32 hex digits, so a 33-digit or non-hex key is refused before the key is
  // selected.
  if (request.key_text.empty() || request.key_text.size() > 32 || !IsHexDigits(request.key_text)) {
    return UsageError(&session, "KEYHEX is 1 to 32 hex digits", usage);
  }
  std::string path;
  Status status = SelectPath(session, request, path);
  if (status == kStatusOk) {
    // --new sets the key used by the new calculation; otherwise SetCal_2 sets it.
    status = (request.newer ? device::SetCal_New : device::SetCal_2)(session.key(),
                                                                     request.key_text, path);
  }
  if (status != kStatusOk) return Fail(session, "set-cal", status);
  Print(session, Json{{"ok", true}}, "calculation key set\n");
  return 0;
}

int Cal(const Session& session, const Request& request, const std::string& usage) {
  const auto parsed = ParseHexBytes(request.block_text);
  // Blanks between digits are allowed, but the result must be exactly 8 bytes. "00 11 22 33 44 55
  // 66 77" passes; 15 or 18 digits do not.
  if (!parsed || parsed->size() != 8) {
    return UsageError(&session, "BLOCKHEX is 8 bytes (16 hex digits)", usage);
  }
  std::array<uint8_t, 8> input{};
  std::array<uint8_t, 8> output{};
  std::copy(parsed->begin(), parsed->end(), input.begin());
  std::string path;
  Status status = SelectPath(session, request, path);
  if (status == kStatusOk) {
    status = (request.newer ? device::Cal_New : device::Cal)(session.key(), input, output, path);
  }
  if (status != kStatusOk) return Fail(session, "cal", status);
  Print(session, Json{{"ok", true}, {"hex", Hex(output)}}, Hex(output) + '\n');
  return 0;
}

int Encrypt(const Session& session, const Request& request) {
  Secret ansi;
  // The key works on ANSI text, so the UTF-8 argument is converted first. The Secret wipes the
  // converted copy on every return.
  if (!session.code_page.Utf8ToAnsi(request.text_argument, ansi.text)) {
    return Fail(session, "encrypt", kStatusOutOfMemory);
  }
  std::string path;
  Status status = SelectPath(session, request, path);
  std::string hex;
  if (status == kStatusOk) {
    status = (request.newer ? device::EncString_New : device::EncString)(session.key(), ansi.text,
                                                                         hex, path);
  }
  if (status != kStatusOk) return Fail(session, "encrypt", status);
  Print(session, Json{{"ok", true}, {"hex", hex}}, hex + '\n');
  return 0;
}

// Passed as the method environment's allocator. Results it allocates are released by Decrypt with
// std::free.
void* AllocateResult(uint32_t size) { return std::malloc(size); }

NPVariant TextVariant(const std::string& text) {
  NPVariant value{};
  value.type = NPVariantType_String;
  // The variant points into text without copying it, so text must outlive every use of the
  // variant.
  value.value.stringValue.UTF8Characters = text.data();
  value.value.stringValue.UTF8Length = static_cast<uint32_t>(text.size());
  return value;
}

// Decryption runs in software; it goes through the script method so that the
// tool decrypts exactly as pages do.
int Decrypt(const Session& session, const Request& request, const std::string& usage) {
  // HEX is checked for whole bytes, so an odd digit count fails here before any decryption is
  // tried.
  if (!IsHexDigits(request.hex) || request.hex.size() % 2 != 0) {
    return UsageError(&session, "HEX is whole bytes in hex digits", usage);
  }
  if (request.key_text.empty() || request.key_text.size() > 32 || !IsHexDigits(request.key_text)) {
    return UsageError(&session, "KEYHEX is 1 to 32 hex digits", usage);
  }
  const methods::MethodEntry* entry = nullptr;
  // Looks up the script method by name. If several entries share the name, the last one wins.
  for (const methods::MethodEntry& candidate : methods::MethodTable()) {
    if (candidate.name == "DecString") entry = &candidate;
  }
  methods::ObjectState state;
  const methods::MethodEnvironment environment{session.key(), session.code_page, AllocateResult};
  const std::array<NPVariant, 2> arguments{TextVariant(request.hex), TextVariant(request.key_text)};
  NPVariant result{};
  try {
    // Called with the hex and the key text as two string arguments. The method records its status
    // in state.last_error.
    entry->wrapper(state, environment, arguments.data(), 2, &result);
  } catch (...) {
    // Any exception becomes the out-of-memory status, so Decrypt still reports a status and exits
    // with code 1.
    state.last_error = kStatusOutOfMemory;
  }
  Secret text;
  // A string result is copied, then wiped and freed, whatever the status, so no decrypted text is
  // left in the method's allocation.
  if (result.type == NPVariantType_String) {
    auto* characters = const_cast<char*>(result.value.stringValue.UTF8Characters);
    text.text.assign(characters, result.value.stringValue.UTF8Length);
    codec::SecureWipe(std::span<char>(characters, result.value.stringValue.UTF8Length));
    std::free(characters);
  }
  if (state.last_error != kStatusOk) return Fail(session, "decrypt", state.last_error);
  Print(session, Json{{"ok", true}, {"text", text.text}}, text.text + '\n');
  return 0;
}

// The command line's grammar, filled into `request`.
struct Grammar {
  CLI::App app{"nptarvik6-key: see, check and provision keys", "nptarvik6-key"};
  CLI::App* list = nullptr;
  CLI::App* info = nullptr;
  CLI::App* value = nullptr;
  CLI::App* reset = nullptr;
  CLI::App* read = nullptr;
  CLI::App* write = nullptr;
  CLI::App* set_read_password = nullptr;
  CLI::App* set_write_password = nullptr;
  CLI::App* set_cal = nullptr;
  CLI::App* cal = nullptr;
  CLI::App* encrypt = nullptr;
  CLI::App* decrypt = nullptr;
  CLI::App* batch = nullptr;
  CLI::Option* write_text = nullptr;

  explicit Grammar(Request& request) {
    // Exactly one command per parse. Several commands share Request fields, so only the named
    // command's options can have filled them.
    app.require_subcommand(1);
    app.add_flag("--json", request.json, "Answer in JSON, one object per command");
    app.add_flag("--virtual", request.virtual_bus,
                 "Use an in-process virtual bus instead of the attached keys (starts afresh "
                 "on every run)");
    app.add_option("--setup", request.setup,
                   "The virtual bus's devices, e.g. \"foreign vendor=1234 product=1; key\"")
        ->needs("--virtual");

    list = app.add_subcommand("list", "List every attached key");
    info = KeyCommand("info", "Show a key's versions and ID", request);
    value = KeyCommand("value", "Write a value and read the key's answer", request);
    value->add_flag("--second", request.second, "Use the second value function");
    value->add_flag("--new", request.newer, "Use the new value functions");
    value->add_option("VALUE", request.value, "The value (decimal, or hex with 0x)")->required();
    reset = KeyCommand("reset", "Reset the key", request);

    read = KeyCommand("read", "Read key memory", request);
    read->add_option("ADDR", request.address, "First address")->required();
    read->add_option("LEN", request.length, "How many bytes")
        ->required()
        ->check(CLI::Range(1, device::kYReadEnd));
    PasswordOptions(read, request);
    auto* text_flag = read->add_flag("--text", request.text, "Print the bytes as text");
    read->add_option("--out", request.out, "Write the bytes to this file")->excludes(text_flag);

    write = KeyCommand("write", "Write key memory", request);
    write->add_option("ADDR", request.address, "First address")->required();
    auto* hex = write->add_option("--hex", request.hex, "The bytes in hex");
    auto* text = write->add_option("--text", request.text_argument, "A text (no terminator)");
    write_text = text;
    auto* file = write->add_option("--file", request.file, "The bytes of a file");
    // The three byte sources exclude one another, but none is required; Write reports a line that
    // gives none.
    hex->excludes(text, file);
    text->excludes(file);
    PasswordOptions(write, request);

    const char* warning =
        "The first pair is the key's current write password, which authorises the change. "
        "A forgotten write password cannot be recovered.\n";
    set_read_password = KeyCommand("set-read-password", "Change the key's read password", request);
    set_read_password->footer(warning);
    set_write_password =
        KeyCommand("set-write-password", "Change the key's write password", request);
    set_write_password->footer(warning);
    for (CLI::App* command : {set_read_password, set_write_password}) {
      // Four positional halves are required here, and SetPassword relies on that when it reads
      // indexes 0 to 3.
      command
          ->add_option("WRITE1 WRITE2 NEW1 NEW2", request.passwords,
                       "Current write password, then the new password (two halves each)")
          ->expected(4)
          ->required();
      command->add_flag("--yes,-y", request.yes, "Do not ask for confirmation");
    }

    set_cal = KeyCommand("set-cal", "Set the key's calculation key", request);
    set_cal->add_option("KEYHEX", request.key_text, "Up to 32 hex digits")->required();
    set_cal->add_flag("--new", request.newer, "Set the new calculation's key");
    cal = KeyCommand("cal", "Calculate one 8-byte block on the key", request);
    cal->add_option("BLOCKHEX", request.block_text, "16 hex digits")->required();
    cal->add_flag("--new", request.newer, "Use the new calculation");
    encrypt = KeyCommand("encrypt", "Encrypt a text on the key", request);
    encrypt->add_option("TEXT", request.text_argument, "The text")->required();
    encrypt->add_flag("--new", request.newer, "Use the new calculation");
    decrypt = app.add_subcommand("decrypt", "Decrypt a text in software (no key needed)");
    decrypt->add_option("HEX", request.hex, "What encrypt printed")->required();
    decrypt->add_option("KEYHEX", request.key_text, "The calculation key")->required();

    batch = app.add_subcommand(
        "batch",
        "Run commands from standard input, one a line, on one bus (with --virtual, one key "
        "memory for them all); stops at the first failing line");
  }

  CLI::App* KeyCommand(const char* name, const char* what, Request& request) {
    CLI::App* command = app.add_subcommand(name, what);
    auto* index = command->add_option("--key", request.key_index, "The key's index (see list)");
    // With neither --key nor --path, the path stays empty and the first attached key is used.
    command->add_option("--path", request.path, "The key's path (see list)")->excludes(index);
    return command;
  }

  static void PasswordOptions(CLI::App* command, Request& request) {
    auto* password = command
                         ->add_option("--password", request.password,
                                      "The password's two hex halves (or NPTARVIK6_PASSWORD)")
                         ->expected(2);
    command
        ->add_flag("--password-stdin", request.password_stdin,
                   "Read the password's two halves from standard input")
        ->excludes(password);
  }

  // The help of the deepest command that was named.
  std::string Usage() const {
    // get_subcommands() lists the commands named by the parse, so the first one's help is
    // returned; with none, the whole tool's help.
    for (const CLI::App* command : app.get_subcommands()) return command->help();
    return app.help();
  }
};

int Dispatch(const Session& session, Grammar& grammar, Request& request);

// Splits a batch line into words; double quotes group words.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (char c : line) {
    // A quote toggles grouping and marks a word as present, so "" yields an empty word and "a b"
    // yields the single word a b.
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      // Blanks outside quotes end a word. Runs of blanks add no empty words because any is false
      // between them.
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word.push_back(c);
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

int RunWords(const Session* session, std::vector<std::string> words, bool in_batch);

int Batch(const Session& session) {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::vector<std::string> words = Words(line);
    codec::SecureWipe(std::span<char>(line));
    // Blank lines and lines whose first word starts with # are skipped. The raw line is wiped
    // after splitting, since it may hold passwords.
    if (words.empty() || words[0].starts_with('#')) continue;
    // Every line is parsed afresh on the batch's own session. The first nonzero exit code ends the
    // batch and becomes its result.
    const int code = RunWords(&session, std::move(words), true);
    if (code != 0) return code;
  }
  return 0;
}

int Dispatch(const Session& session, Grammar& grammar, Request& request) {
  // The usage text is taken from the parsed command, before dispatching, so errors show that
  // command's help.
  const std::string usage = grammar.Usage();
  if (grammar.list->parsed()) return List(session);
  if (grammar.info->parsed()) return Info(session, request);
  if (grammar.value->parsed()) return Value(session, request);
  if (grammar.reset->parsed()) return Reset(session, request);
  if (grammar.read->parsed()) return Read(session, request, usage);
  // Set before the checks for later commands. It only matters for write, where an empty --text
  // still counts as given.
  request.text_given = grammar.write_text->count() > 0;
  if (grammar.write->parsed()) return Write(session, request, usage);
  if (grammar.set_read_password->parsed()) return SetPassword(session, request, false);
  if (grammar.set_write_password->parsed()) return SetPassword(session, request, true);
  if (grammar.set_cal->parsed()) return SetCal(session, request, usage);
  if (grammar.cal->parsed()) return Cal(session, request, usage);
  if (grammar.encrypt->parsed()) return Encrypt(session, request);
  if (grammar.decrypt->parsed()) return Decrypt(session, request, usage);
  // require_subcommand(1) means one command was parsed, so when none of the above matched, the
  // command is batch.
  return Batch(session);
}

platform::CodePage& SystemCodePage() {
#ifdef _WIN32
  // Built once on first use and shared by every session, including each batch line's session.
  static platform::Win32CodePage code_page;
#else
  static platform::IconvCodePage code_page;
#endif
  return code_page;
}

// Parses one command line (without the program name) and runs it; `session`
// is the batch's own when given, otherwise one is set up from the options.
int RunWords(const Session* session, std::vector<std::string> words, bool in_batch) {
  Request request;
  Grammar grammar(request);
  // CLI11's vector overload of parse takes the arguments in reverse order, last word first.
  std::reverse(words.begin(), words.end());
  try {
    grammar.app.parse(words);
  } catch (const CLI::CallForHelp& help) {
    // A help request prints the help through CLI11 and returns its exit code. The words are not
    // wiped on this path.
    return grammar.app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return grammar.app.exit(help);
  } catch (const CLI::ParseError& error) {
    // The words may hold passwords, so they are wiped before the error is reported, just as after
    // a successful parse.
    WipeAll(words);
    return UsageError(nullptr, error.what(), grammar.Usage());
  }
  WipeAll(words);
  if (in_batch) {
    // A batch line runs on the batch's bus, so it may neither pick its own bus nor start another
    // batch. A session is required here.
    if (request.virtual_bus || grammar.batch->parsed()) {
      return UsageError(nullptr, "a batch line takes one command without --virtual or batch",
                        grammar.Usage());
    }
    // The batch's bus, lock and code page are reused. Either the line or the batch asking for JSON
    // turns JSON on.
    const Session line_session{session->bus, session->lock, session->code_page,
                               request.json || session->json};
    return Dispatch(line_session, grammar, request);
  }
  if (request.virtual_bus) {
    // The virtual bus and its lock are locals of this call. A batch run under --virtual keeps them
    // alive for all of its lines, which is why those lines share one key memory.
    virtualkey::VirtualBus bus;
    std::string why;
    if (!virtualkey::ApplySetup(request.setup, bus, why)) {
      return UsageError(nullptr, "--setup: " + why, grammar.Usage());
    }
    FreeLock lock;
    const Session virtual_session{bus, lock, SystemCodePage(), request.json};
    return Dispatch(virtual_session, grammar, request);
  }
#ifdef _WIN32
  // Function-local statics: the platform bus and lock are built on first use and then kept for the
  // rest of the process.
  static platform::SetupApiHidBus bus;
  static platform::SemaphoreDeviceLock lock;
#else
#ifdef NPTARVIK6_NODES_FOR_TESTS
  constexpr auto kNodes = platform::HidrawBus::Nodes::kAlsoRegularFilesForTests;
#else
  constexpr auto kNodes = platform::HidrawBus::Nodes::kHidrawDevicesOnly;
#endif
  // Test builds also accept regular files standing in for hidraw nodes; otherwise only hidraw
  // devices in the device folder are opened.
  static platform::HidrawBus bus(NPTARVIK6_DEVICE_FOLDER, kNodes);
  static platform::FlockDeviceLock lock;
#endif
  const Session platform_session{bus, lock, SystemCodePage(), request.json};
  return Dispatch(platform_session, grammar, request);
}

}  // namespace
}  // namespace nptarvik6::keytool

int main(int argc, char** argv) {
  // Texts on the command line and the terminal are in the user's locale.
  std::setlocale(LC_ALL, "");
  // The program name is dropped. RunWords parses the remaining words as one command line, with no
  // session yet and outside a batch.
  std::vector<std::string> words(argv + 1, argv + argc);
  return nptarvik6::keytool::RunWords(nullptr, std::move(words), false);
}
