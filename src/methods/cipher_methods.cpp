// Calculation on the key, text encryption on the key, and text decryption in
// software.
#include <new>
#include <span>
#include <string>

#include "codec/secure_wipe.h"
#include "codec/text_cipher.h"
#include "device/key_operations.h"
#include "methods/arguments.h"
#include "methods/method_table.h"

namespace nptarvik6::methods {
namespace {

using SetKeyOperation = Status (*)(const device::KeyContext&, std::string_view, std::string_view);
using CalOperation = Status (*)(const device::KeyContext&, std::span<const uint8_t, 8>,
                                std::span<uint8_t, 8>, std::string_view);
using EncryptOperation = Status (*)(const device::KeyContext&, std::string_view, std::string&,
                                    std::string_view);

// Shared by SetCal_2 and SetCal_New. When an argument is missing or a text does not convert, it
// returns with the status those checks set and leaves the result unset. Otherwise the operation's
// status is both stored and returned to the script.
bool SetKeyMethod(ObjectState& state, const MethodEnvironment& environment, const NPVariant* args,
                  uint32_t arg_count, NPVariant* result, SetKeyOperation operation) {
  Arguments arguments(state, environment, args, arg_count);
  AnsiText key_text, path;
  if (!arguments.Require(2) || !arguments.Text(0, key_text, kCalculationKeyText) ||
      !arguments.Text(1, path, kPathText)) {
    return true;
  }
  state.last_error = operation(environment.key, key_text.view(), path.view());
  SetInt32(*result, state.last_error);
  return true;
}

// The block buffer is both input and output.
bool CalMethod(ObjectState& state, const MethodEnvironment& environment, const NPVariant* args,
               uint32_t arg_count, NPVariant* result, CalOperation operation) {
  // Cal and Cal_New take only the path. The eight bytes come from state.block_buffer and the
  // answer replaces them in place, so a script sets them with SetEncBuf first and reads them with
  // GetEncBuf afterwards.
  Arguments arguments(state, environment, args, arg_count);
  AnsiText path;
  if (!arguments.Require(1) || !arguments.Text(0, path, kPathText)) return true;
  state.last_error =
      operation(environment.key, state.block_buffer, state.block_buffer, path.view());
  SetInt32(*result, state.last_error);
  return true;
}

bool EncryptMethod(ObjectState& state, const MethodEnvironment& environment, const NPVariant* args,
                   uint32_t arg_count, NPVariant* result, EncryptOperation operation) {
  Arguments arguments(state, environment, args, arg_count);
  AnsiText text, path;
  if (!arguments.Require(2) || !arguments.Text(0, text, kWholeText) ||
      !arguments.Text(1, path, kPathText)) {
    return true;
  }
  std::string hex;
  state.last_error = operation(environment.key, text.view(), hex, path.view());
  // The hex text becomes the result only on success, and if its conversion fails, that failure
  // replaces kStatusOk. After a device failure the result is not set.
  if (state.last_error == kStatusOk) state.last_error = AnsiToVariant(environment, hex, *result);
  return true;
}

}  // namespace

NPTARVIK6_METHOD(SetCal_2) {
  return SetKeyMethod(state, environment, args, arg_count, result, device::SetCal_2);
}

NPTARVIK6_METHOD(SetCal_New) {
  return SetKeyMethod(state, environment, args, arg_count, result, device::SetCal_New);
}

NPTARVIK6_METHOD(Cal) {
  return CalMethod(state, environment, args, arg_count, result, device::Cal);
}

NPTARVIK6_METHOD(Cal_New) {
  return CalMethod(state, environment, args, arg_count, result, device::Cal_New);
}

NPTARVIK6_METHOD(EncString) {
  return EncryptMethod(state, environment, args, arg_count, result, device::EncString);
}

NPTARVIK6_METHOD(EncString_New) {
  return EncryptMethod(state, environment, args, arg_count, result, device::EncString_New);
}

// Decryption runs in software (codec::DecryptHexText); the key is never asked.
NPTARVIK6_METHOD(DecString) {
  // Both texts must be non-empty strings. The whole cipher text is kept, while the key text is
  // bounded by kCalculationKeyText.
  Arguments arguments(state, environment, args, arg_count);
  AnsiText cipher_text, key_text;
  if (!arguments.Require(2) || !arguments.Text(0, cipher_text, kWholeText) ||
      !arguments.Text(1, key_text, kCalculationKeyText)) {
    return true;
  }
  std::string text;
  // A memory failure in the decryption or in building the result becomes kStatusOutOfMemory either
  // way.
  try {
    codec::DecryptHexText(cipher_text.view(), key_text.view(), text);
    state.last_error = AnsiToVariant(environment, text, *result);
  } catch (const std::bad_alloc&) {
    state.last_error = kStatusOutOfMemory;
  }
  // The plain text is wiped on every path through the try, whether or not it reached the result.
  codec::SecureWipe(std::span<char>(text));
  return true;
}

}  // namespace nptarvik6::methods
