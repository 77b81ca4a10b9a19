// Key memory: bytes through the object's data buffer, texts in the system code
// page, and the two passwords.
#include <algorithm>
#include <new>
#include <vector>

#include "device/key_operations.h"
#include "methods/arguments.h"
#include "methods/method_table.h"

namespace nptarvik6::methods {
namespace {

// Arguments 2 and 3 are the password halves, 4 the key path.
struct PasswordAndPath {
  // AnsiText wipes its bytes when released, so the password halves do not outlive the call.
  AnsiText first;
  AnsiText second;
  AnsiText path;

  // Converts in argument order and stops at the first failure, leaving the later texts empty.
  bool Convert(Arguments& arguments) {
    return arguments.Text(2, first, kPasswordText) && arguments.Text(3, second, kPasswordText) &&
           arguments.Text(4, path, kPathText);
  }
};

using TransferOperation = Status (*)(const device::KeyContext&, std::span<uint8_t>, int32_t,
                                     int32_t, std::string_view, std::string_view, std::string_view);
using PasswordOperation = Status (*)(const device::KeyContext&, std::string_view, std::string_view,
                                     std::string_view, std::string_view, std::string_view);

// Arguments 0 and 1 are the address and length numbers, passed unchecked. The whole data buffer
// goes as a span, so the operation bounds the transfer against its full size. The script gets the
// status.
bool TransferMethod(ObjectState& state, const MethodEnvironment& environment, const NPVariant* args,
                    uint32_t arg_count, NPVariant* result, TransferOperation operation) {
  Arguments arguments(state, environment, args, arg_count);
  PasswordAndPath texts;
  if (!arguments.Require(5) || !texts.Convert(arguments)) return true;
  state.last_error =
      operation(environment.key, state.data_buffer, arguments.Number(0), arguments.Number(1),
                texts.first.view(), texts.second.view(), texts.path.view());
  SetInt32(*result, state.last_error);
  return true;
}

// Arguments 0 and 1 are the current password halves, 2 and 3 the new ones, and 4 the path. All
// five must convert before the key is touched.
bool PasswordMethod(ObjectState& state, const MethodEnvironment& environment, const NPVariant* args,
                    uint32_t arg_count, NPVariant* result, PasswordOperation operation) {
  Arguments arguments(state, environment, args, arg_count);
  AnsiText first, second, new_first, new_second, path;
  if (!arguments.Require(5) || !arguments.Text(0, first, kPasswordText) ||
      !arguments.Text(1, second, kPasswordText) || !arguments.Text(2, new_first, kPasswordText) ||
      !arguments.Text(3, new_second, kPasswordText) || !arguments.Text(4, path, kPathText)) {
    return true;
  }
  state.last_error = operation(environment.key, first.view(), second.view(), new_first.view(),
                               new_second.view(), path.view());
  SetInt32(*result, state.last_error);
  return true;
}

}  // namespace

// Forwards each argument unchanged to device::YWrite through a lambda whose signature matches
// TransferOperation exactly.
NPTARVIK6_METHOD(YWrite) {
  return TransferMethod(
      state, environment, args, arg_count, result,
      [](const device::KeyContext& key, std::span<uint8_t> buffer, int32_t address, int32_t length,
         std::string_view first, std::string_view second, std::string_view path) {
        return device::YWrite(key, buffer, address, length, first, second, path);
      });
}

NPTARVIK6_METHOD(YRead) {
  return TransferMethod(state, environment, args, arg_count, result, device::YRead);
}

NPTARVIK6_METHOD(SetReadPassword) {
  return PasswordMethod(state, environment, args, arg_count, result, device::SetReadPassword);
}

NPTARVIK6_METHOD(SetWritePassword) {
  return PasswordMethod(state, environment, args, arg_count, result, device::SetWritePassword);
}

// Argument 0 is the text, bounded to what the string area can hold, and argument 1 is the address.
// Arguments 2 to 4 come through PasswordAndPath, as in the transfer methods.
NPTARVIK6_METHOD(YWriteString) {
  Arguments arguments(state, environment, args, arg_count);
  AnsiText text;
  PasswordAndPath texts;
  if (!arguments.Require(5) || !arguments.Text(0, text, kStringAreaText) ||
      !texts.Convert(arguments)) {
    return true;
  }
  // The result is set only on success. On failure the script gets whatever result the caller
  // passed, and the status stays in last_error.
  state.last_error =
      device::YWriteString(environment.key, text.view(), arguments.Number(1), texts.first.view(),
                           texts.second.view(), texts.path.view());
  // The length in bytes of the system code page, which a page passes back to
  // YReadString.
  if (state.last_error == kStatusOk) SetInt32(*result, static_cast<int32_t>(text.view().size()));
  return true;
}

NPTARVIK6_METHOD(YReadString) {
  Arguments arguments(state, environment, args, arg_count);
  PasswordAndPath texts;
  if (!arguments.Require(5) || !texts.Convert(arguments)) return true;
  // Address and length are kept as given; only the buffer size below is clamped.
  const int32_t address = arguments.Number(0);
  const int32_t length = arguments.Number(1);
  // The key never returns more than its string area holds; a longer length is
  // refused by the operation, so no larger area is ever formed. The extra zero
  // byte terminates the text.
  std::vector<uint8_t> area;
  try {
    // A length of -5 makes a one-byte area and a length of 10 an eleven-byte one. Any length past
    // kStringAreaEnd is capped there before the extra byte is added.
    area.assign(static_cast<size_t>(std::clamp(length, 0, device::kStringAreaEnd)) + 1, 0);
  } catch (const std::bad_alloc&) {
    // A failed allocation ends the call here, with the key untouched.
    state.last_error = kStatusOutOfMemory;
    return true;
  }
  state.last_error = device::YReadString(environment.key, area, address, length, texts.first.view(),
                                         texts.second.view(), texts.path.view());
  if (state.last_error == kStatusOk) {
    // The whole area, extra byte included, is passed. AnsiToVariant stops at the first zero byte,
    // so a shorter text carries no trailing zeros into the script.
    state.last_error = AnsiToVariant(
        environment, std::string_view(reinterpret_cast<const char*>(area.data()), area.size()),
        *result);
  }
  return true;
}

}  // namespace nptarvik6::methods
