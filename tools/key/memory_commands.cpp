// read and write: key memory, behind the read and write passwords.
#include <fstream>
#include <iostream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "codec/secure_wipe.h"
#include "commands.h"
#include "device/key_operations.h"
#include "hex_input.h"
#include "output.h"
#include "password.h"

namespace nptarvik6::keytool {

// Takes the password before touching the key, so a missing password or a wrong number of halves
// ends as a usage error. SelectPath then resolves the key, and the operation fills `bytes` in
// place: YReadString with --text, otherwise YRead.
int Read(const CommandContext& context, Request& request, const std::string& usage) {
  SecretHalves password;
  std::string why;
  if (!TakePassword(request, password, why)) return UsageError(context.json, why, usage);
  const std::string& first = password.halves[0];
  const std::string& second = password.halves[1];
  std::string path;
  Status status = SelectPath(context, request, path);
  // The buffer is sized from the requested length before the path status is known, so either read
  // operation writes into memory the tool owns and wipes.
  std::vector<uint8_t> bytes(static_cast<size_t>(request.length));
  if (status == kStatusOk) {
    status = request.text ? device::YReadString(context.key(), bytes, request.address,
                                                request.length, first, second, path)
                          : device::YRead(context.key(), bytes, request.address, request.length,
                                          first, second, path);
  }
  // Key memory read so far is wiped before the failure is reported.
  if (status != kStatusOk) {
    codec::SecureWipe(std::span<uint8_t>(bytes));
    return Fail(context, "read", status);
  }
  Json answer{{"ok", true}, {"address", request.address}, {"length", request.length}};
  std::string human;
  // One output is chosen, in this order: --out writes raw bytes to a file, --text prints a UTF-8
  // text, and otherwise hex plus a dump. For example, 20 bytes at address 16 dump as two lines
  // starting 0010: and 0020:.
  if (!request.out.empty()) {
    std::ofstream file(request.out, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    file.close();
    // The stream is tested after close, so errors that appear only when the file is flushed are
    // caught as well.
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
    if (!context.system.code_page.AnsiToUtf8(ansi, utf8))
      return Fail(context, "read", kStatusOutOfMemory);
    answer["text"] = utf8;
    human = utf8 + '\n';
  } else {
    answer["hex"] = Hex(bytes);
    human = Dump(bytes, request.address);
  }
  codec::SecureWipe(std::span<uint8_t>(bytes));
  Print(context, answer, human);
  return 0;
}

// Exactly one data source is used, in the order --hex, --file, --text. The data is checked before
// the password is taken, so bad data is reported before any password is read from standard input.
int Write(const CommandContext& context, Request& request, const std::string& usage) {
  std::vector<uint8_t> bytes;
  std::string ansi;
  if (request.hex.empty() && request.file.empty() && !request.text_given) {
    return UsageError(context.json, "write takes --hex, --text or --file", usage);
  }
  if (!request.hex.empty()) {
    auto parsed = ParseHexBytes(request.hex);
    if (!parsed) return UsageError(context.json, "--hex takes whole bytes in hex digits", usage);
    bytes = std::move(*parsed);
  } else if (!request.file.empty()) {
    std::ifstream file(request.file, std::ios::binary);
    if (!file) return UsageError(context.json, "cannot read " + request.file, usage);
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    // An empty file is refused here; otherwise it would reach the text branch below with an empty
    // ANSI string.
    if (bytes.empty()) return UsageError(context.json, request.file + " is empty", usage);
  } else {
    if (!context.system.code_page.Utf8ToAnsi(request.text_argument, ansi)) {
      return Fail(context, "write", kStatusOutOfMemory);
    }
  }
  SecretHalves password;
  std::string why;
  if (!TakePassword(request, password, why)) return UsageError(context.json, why, usage);
  const std::string& first = password.halves[0];
  const std::string& second = password.halves[1];
  std::string path;
  Status status = SelectPath(context, request, path);
  size_t written = 0;
  if (status == kStatusOk) {
    // An empty `bytes` sends the write to the text path; the ANSI text is written from
    // `request.address`.
    if (bytes.empty()) {
      status = device::YWriteString(context.key(), ansi, request.address, first, second, path);
      // The count reports ANSI bytes, which can differ from the length of the UTF-8 argument.
      written = ansi.size();
    } else {
      status = device::YWrite(context.key(), bytes, request.address,
                              static_cast<int32_t>(bytes.size()), first, second, path);
      written = bytes.size();
    }
  }
  // Both buffers are wiped before the status is looked at, so a failed write keeps no copy either.
  codec::SecureWipe(std::span<uint8_t>(bytes));
  codec::SecureWipe(std::span<char>(ansi));
  if (status != kStatusOk) return Fail(context, "write", status);
  Print(context, Json{{"ok", true}, {"address", request.address}, {"length", written}},
        std::to_string(written) + " bytes written at " + std::to_string(request.address) + '\n');
  return 0;
}

}  // namespace nptarvik6::keytool
