// Key queries, value commands, key searches and reset.
#include "device/key_operations.h"
#include "methods/arguments.h"
#include "methods/method_table.h"

namespace nptarvik6::methods {
namespace {

// A value method returns its out value whatever the status; it stays 0 when the
// operation failed before delivering one.
template <typename Operation>
bool PathValueMethod(ObjectState& state, const MethodEnvironment& environment,
                     const NPVariant* args, uint32_t arg_count, NPVariant* result,
                     Operation operation) {
  // Require(1) runs before Text(0), so the path is converted only once it exists. If either check
  // fails, the wrapper returns true with no operation run and result left as the caller passed it.
  Arguments arguments(state, environment, args, arg_count);
  AnsiText path;
  if (!arguments.Require(1) || !arguments.Text(0, path, kPathText)) return true;
  uint32_t value = 0;
  state.last_error = operation(environment.key, value, path.view());
  // The key's word goes back bit for bit as an int32: 4294967295 reaches the script as -1, and 5
  // as 5.
  SetInt32(*result, static_cast<int32_t>(value));
  return true;
}

// The version queries deliver a byte, 0 to 255.
template <Status (*query)(const device::KeyContext&, int32_t&, std::string_view)>
Status VersionQuery(const device::KeyContext& key, uint32_t& value, std::string_view path) {
  // GetVersion and GetVersionEx give an int32, but PathValueMethod wants a uint32 out value. This
  // adapter casts it, and PathValueMethod casts it back, so a version of 200 reaches the script as
  // 200.
  int32_t version = 0;
  const Status status = query(key, version, path);
  value = static_cast<uint32_t>(version);
  return status;
}

using WriteValueOperation = Status (*)(const device::KeyContext&, uint32_t, std::string_view);
using WriteThenReadOperation = Status (*)(const device::KeyContext&, uint32_t, uint32_t&,
                                          std::string_view);
using SearchOperation = Status (*)(const device::KeyContext&, int32_t, uint32_t, uint32_t,
                                   platform::KeyPath&);

// Argument 0 is the value to write and argument 1 the path. The script gets the status itself as
// its result, the same number stored in last_error.
bool WriteValueMethod(ObjectState& state, const MethodEnvironment& environment,
                      const NPVariant* args, uint32_t arg_count, NPVariant* result,
                      WriteValueOperation operation) {
  Arguments arguments(state, environment, args, arg_count);
  AnsiText path;
  if (!arguments.Require(2)) return true;
  // A negative script number keeps its bits, so -1 is written as 4294967295.
  const auto value = static_cast<uint32_t>(arguments.Number(0));
  if (!arguments.Text(1, path, kPathText)) return true;
  state.last_error = operation(environment.key, value, path.view());
  SetInt32(*result, state.last_error);
  return true;
}

// Takes the same two arguments as WriteValueMethod, but the script gets the key's answer word
// instead of the status. The answer is 0 if the operation failed before writing one, and the
// status is kept only in last_error.
bool WriteThenReadMethod(ObjectState& state, const MethodEnvironment& environment,
                         const NPVariant* args, uint32_t arg_count, NPVariant* result,
                         WriteThenReadOperation operation) {
  Arguments arguments(state, environment, args, arg_count);
  AnsiText path;
  if (!arguments.Require(2)) return true;
  const auto value = static_cast<uint32_t>(arguments.Number(0));
  if (!arguments.Text(1, path, kPathText)) return true;
  uint32_t answer = 0;
  state.last_error = operation(environment.key, value, answer, path.view());
  SetInt32(*result, static_cast<int32_t>(answer));
  return true;
}

// The path comes back as text only when the search succeeded.
void ReturnPath(ObjectState& state, const MethodEnvironment& environment,
                const platform::KeyPath& path, NPVariant* result) {
  // On failure, result is left as the caller passed it. On success, a failed conversion replaces
  // kStatusOk with kStatusOutOfMemory, so last_error covers both steps.
  if (state.last_error == kStatusOk) {
    state.last_error = AnsiToVariant(environment, platform::PathText(path), *result);
  }
}

// Takes three numbers and no path argument. The first goes to the operation as an int32, and the
// next two are reinterpreted as uint32, so -1 becomes 4294967295.
bool SearchByAnswerMethod(ObjectState& state, const MethodEnvironment& environment,
                          const NPVariant* args, uint32_t arg_count, NPVariant* result,
                          SearchOperation operation) {
  Arguments arguments(state, environment, args, arg_count);
  if (!arguments.Require(3)) return true;
  // Zeroed, so any bytes the operation leaves unwritten read as zeros.
  platform::KeyPath path{};
  state.last_error =
      operation(environment.key, arguments.Number(0), static_cast<uint32_t>(arguments.Number(1)),
                static_cast<uint32_t>(arguments.Number(2)), path);
  ReturnPath(state, environment, path, result);
  return true;
}

}  // namespace

// Each entry point below only binds a device operation to one of the shared shapes above; sWrite
// and sWrite_2 differ only in the operation they bind.
NPTARVIK6_METHOD(sWrite) {
  return WriteValueMethod(state, environment, args, arg_count, result, device::sWrite);
}

NPTARVIK6_METHOD(sWrite_2) {
  return WriteValueMethod(state, environment, args, arg_count, result, device::sWrite_2);
}

NPTARVIK6_METHOD(sRead) {
  return PathValueMethod(state, environment, args, arg_count, result, device::sRead);
}

// The template argument picks which device query the adapter calls, so one PathValueMethod serves
// both version methods.
NPTARVIK6_METHOD(GetVersion) {
  return PathValueMethod(state, environment, args, arg_count, result,
                         VersionQuery<device::GetVersion>);
}

NPTARVIK6_METHOD(GetVersionEx) {
  return PathValueMethod(state, environment, args, arg_count, result,
                         VersionQuery<device::GetVersionEx>);
}

// Both run the whole ID query and keep one of its two words.
NPTARVIK6_METHOD(GetID_1) {
  // The unused word goes to a local that is then dropped. GetID_1 keeps the first word and GetID_2
  // the second, so a page that wants both runs the whole query twice.
  return PathValueMethod(state, environment, args, arg_count, result,
                         [](const device::KeyContext& key, uint32_t& value, std::string_view path) {
                           uint32_t second = 0;
                           return device::GetID(key, value, second, path);
                         });
}

NPTARVIK6_METHOD(GetID_2) {
  return PathValueMethod(state, environment, args, arg_count, result,
                         [](const device::KeyContext& key, uint32_t& value, std::string_view path) {
                           uint32_t first = 0;
                           return device::GetID(key, first, value, path);
                         });
}

// All four write-then-read methods share WriteThenReadMethod and differ only in the device
// operation they bind.
NPTARVIK6_METHOD(sWriteEx) {
  return WriteThenReadMethod(state, environment, args, arg_count, result, device::sWriteEx);
}

NPTARVIK6_METHOD(sWrite_2Ex) {
  return WriteThenReadMethod(state, environment, args, arg_count, result, device::sWrite_2Ex);
}

NPTARVIK6_METHOD(sWriteEx_New) {
  return WriteThenReadMethod(state, environment, args, arg_count, result, device::sWriteEx_New);
}

NPTARVIK6_METHOD(sWrite_2Ex_New) {
  return WriteThenReadMethod(state, environment, args, arg_count, result, device::sWrite_2Ex_New);
}

// Like SearchByAnswerMethod, but with a single number, which goes to FindPort as an int32
// unchanged.
NPTARVIK6_METHOD(FindPort) {
  Arguments arguments(state, environment, args, arg_count);
  if (!arguments.Require(1)) return true;
  platform::KeyPath path{};
  state.last_error = device::FindPort(environment.key, arguments.Number(0), path);
  ReturnPath(state, environment, path, result);
  return true;
}

NPTARVIK6_METHOD(FindPort_2) {
  return SearchByAnswerMethod(state, environment, args, arg_count, result, device::FindPort_2);
}

NPTARVIK6_METHOD(FindPort_3) {
  return SearchByAnswerMethod(state, environment, args, arg_count, result, device::FindPort_3);
}

// Has the single-path shape of PathValueMethod, but the script gets the status rather than an out
// value.
NPTARVIK6_METHOD(ReSet) {
  Arguments arguments(state, environment, args, arg_count);
  AnsiText path;
  if (!arguments.Require(1) || !arguments.Text(0, path, kPathText)) return true;
  state.last_error = device::ReSet(environment.key, path.view());
  SetInt32(*result, state.last_error);
  return true;
}

}  // namespace nptarvik6::methods
