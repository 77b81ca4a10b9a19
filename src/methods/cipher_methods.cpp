// Calculation on the key, text encryption on the key, and text decryption in
// software.
#include <new>
#include <vector>

#include "codec/hex.h"
#include "codec/secure_wipe.h"
#include "codec/tea.h"
#include "device/key_operations.h"
#include "methods/arguments.h"
#include "methods/method_table.h"

namespace nptarvik6::methods {
namespace {

constexpr size_t kBlockSize = 8;

using SetKeyOperation = Status (*)(const device::KeyContext&, std::string_view, std::string_view);
using CalOperation = Status (*)(const device::KeyContext&, std::span<const uint8_t, 8>,
                                std::span<uint8_t, 8>, std::string_view);
using EncryptOperation = Status (*)(const device::KeyContext&, std::string_view, std::string&,
                                    std::string_view);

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

// Decrypts the block layout EncString produces: whole blocks from offset 0, a
// plain tail, the text ending at its first zero byte. A lone last digit of an
// odd-length cipher text is dropped, so the area always stays terminated.
NPTARVIK6_METHOD(DecString) {
  Arguments arguments(state, environment, args, arg_count);
  AnsiText cipher_text, key_text;
  if (!arguments.Require(2) || !arguments.Text(0, cipher_text, kWholeText) ||
      !arguments.Text(1, key_text, kCalculationKeyText)) {
    return true;
  }
  codec::SecretBytes<16> key;
  codec::HexToBytes16(key_text.view(), key.bytes);
  const size_t byte_count = cipher_text.view().size() / 2;
  std::vector<uint8_t> area;
  try {
    area.assign(byte_count + 1, 0);
  } catch (const std::bad_alloc&) {
    state.last_error = kStatusOutOfMemory;
    return true;
  }
  codec::HexToBytes(cipher_text.view().substr(0, 2 * byte_count), area);
  for (size_t offset = 0; offset + kBlockSize <= byte_count; offset += kBlockSize) {
    codec::TeaDecryptBlock(std::span(area).subspan(offset).first<kBlockSize>(), key.bytes);
  }
  state.last_error = AnsiToVariant(
      environment, std::string_view(reinterpret_cast<const char*>(area.data()), area.size()),
      *result);
  codec::SecureWipe(std::span<uint8_t>(area));
  return true;
}

}  // namespace nptarvik6::methods
