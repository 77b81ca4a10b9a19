// set-cal, cal, encrypt and decrypt: the key's calculation and the text
// encryption built on it.
#include <algorithm>
#include <array>
#include <string>

#include "commands.h"
#include "device/key_operations.h"
#include "hex_input.h"
#include "methods/method_call.h"
#include "output.h"
#include "password.h"

namespace nptarvik6::keytool {

int SetCal(const CommandContext& context, const Request& request, const std::string& usage) {
  if (request.key_text.empty() || request.key_text.size() > 32 || !IsHexDigits(request.key_text)) {
    return UsageError(context.json, "KEYHEX is 1 to 32 hex digits", usage);
  }
  std::string path;
  Status status = SelectPath(context, request, path);
  if (status == kStatusOk) {
    status = (request.newer ? device::SetCal_New : device::SetCal_2)(context.key(),
                                                                     request.key_text, path);
  }
  if (status != kStatusOk) return Fail(context, "set-cal", status);
  Print(context, Json{{"ok", true}}, "calculation key set\n");
  return 0;
}

int Cal(const CommandContext& context, const Request& request, const std::string& usage) {
  const auto parsed = ParseHexBytes(request.block_text);
  if (!parsed || parsed->size() != 8) {
    return UsageError(context.json, "BLOCKHEX is 8 bytes (16 hex digits)", usage);
  }
  std::array<uint8_t, 8> input{};
  std::array<uint8_t, 8> output{};
  std::copy(parsed->begin(), parsed->end(), input.begin());
  std::string path;
  Status status = SelectPath(context, request, path);
  if (status == kStatusOk) {
    status = (request.newer ? device::Cal_New : device::Cal)(context.key(), input, output, path);
  }
  if (status != kStatusOk) return Fail(context, "cal", status);
  Print(context, Json{{"ok", true}, {"hex", Hex(output)}}, Hex(output) + '\n');
  return 0;
}

int Encrypt(const CommandContext& context, const Request& request) {
  Secret ansi;
  if (!context.system.code_page.Utf8ToAnsi(request.text_argument, ansi.text)) {
    return Fail(context, "encrypt", kStatusOutOfMemory);
  }
  std::string path;
  Status status = SelectPath(context, request, path);
  std::string hex;
  if (status == kStatusOk) {
    status = (request.newer ? device::EncString_New : device::EncString)(context.key(), ansi.text,
                                                                         hex, path);
  }
  if (status != kStatusOk) return Fail(context, "encrypt", status);
  Print(context, Json{{"ok", true}, {"hex", hex}}, hex + '\n');
  return 0;
}

// Decryption runs in software; it goes through the script method so that the
// tool decrypts exactly as pages do.
int Decrypt(const CommandContext& context, const Request& request, const std::string& usage) {
  if (!IsHexDigits(request.hex) || request.hex.size() % 2 != 0) {
    return UsageError(context.json, "HEX is whole bytes in hex digits", usage);
  }
  if (request.key_text.empty() || request.key_text.size() > 32 || !IsHexDigits(request.key_text)) {
    return UsageError(context.json, "KEYHEX is 1 to 32 hex digits", usage);
  }
  methods::ObjectState state;
  const std::array<NPVariant, 2> arguments{methods::BorrowedString(request.hex),
                                           methods::BorrowedString(request.key_text)};
  const methods::MethodResult result =
      methods::MethodCaller(context.key(), context.system.code_page)
          .Call(methods::DecString, state, arguments);
  Secret text;
  text.text.assign(result.text());
  if (state.last_error != kStatusOk) return Fail(context, "decrypt", state.last_error);
  Print(context, Json{{"ok", true}, {"text", text.text}}, text.text + '\n');
  return 0;
}

}  // namespace nptarvik6::keytool
