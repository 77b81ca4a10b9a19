// The 32 script methods of the key object, in dispatch order, and the shape of
// their wrappers. A wrapper always returns true: failures travel in the
// object's status, never as a failed call.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "methods/method_environment.h"
#include "methods/object_state.h"
#include "npapi/npapi.h"

namespace nptarvik6::methods {

using MethodWrapper = bool (*)(ObjectState& state, const MethodEnvironment& environment,
                               const NPVariant* args, uint32_t arg_count, NPVariant* result);

struct MethodEntry {
  std::string_view name;
  MethodWrapper wrapper;
};

// The count pages and the page library were promised; the list below is
// checked against it when the table is built.
inline constexpr size_t kMethodCount = 32;

// Every method once, in dispatch order: the order browsers have always seen
// the names registered in. The wrappers' declarations and MethodTable() are
// both made from this list, so a name can be neither declared without a table
// entry nor listed without a wrapper. Each wrapper is defined in its family's
// file (key_query, buffer, memory, cipher).
#define NPTARVIK6_FOR_EACH_METHOD(X) \
  X(sWrite)                          \
  X(sRead)                           \
  X(FindPort)                        \
  X(FindPort_2)                      \
  X(YWrite)                          \
  X(YRead)                           \
  X(GetID_1)                         \
  X(GetID_2)                         \
  X(GetVersion)                      \
  X(sWrite_2)                        \
  X(SetReadPassword)                 \
  X(SetWritePassword)                \
  X(YWriteString)                    \
  X(YReadString)                     \
  X(GetBuf)                          \
  X(SetBuf)                          \
  X(SetCal_2)                        \
  X(Cal)                             \
  X(EncString)                       \
  X(DecString)                       \
  X(sWriteEx)                        \
  X(sWrite_2Ex)                      \
  X(GetEncBuf)                       \
  X(SetEncBuf)                       \
  X(FindPort_3)                      \
  X(sWriteEx_New)                    \
  X(sWrite_2Ex_New)                  \
  X(SetCal_New)                      \
  X(Cal_New)                         \
  X(EncString_New)                   \
  X(GetVersionEx)                    \
  X(ReSet)

// A String argument that points into `utf8`, for callers that hand the
// methods texts of their own: the text must outlive the call, and the variant
// is never released.
inline NPVariant BorrowedString(std::string_view utf8) {
  NPVariant value{};
  value.type = NPVariantType_String;
  value.value.stringValue.UTF8Characters = utf8.data();
  value.value.stringValue.UTF8Length = static_cast<uint32_t>(utf8.size());
  return value;
}

// A Double argument, the form Chromium and WebKit give a script's numbers in.
inline NPVariant DoubleValue(double number) {
  NPVariant value{};
  value.type = NPVariantType_Double;
  value.value.doubleValue = number;
  return value;
}

const std::array<MethodEntry, kMethodCount>& MethodTable();

// The entry named `name` exactly (names are case-sensitive, as scripts see
// them); null for any other name.
const MethodEntry* FindMethod(std::string_view name);

#define NPTARVIK6_METHOD(name)                                                               \
  bool name(ObjectState& state, const MethodEnvironment& environment, const NPVariant* args, \
            uint32_t arg_count, NPVariant* result)

#define NPTARVIK6_DECLARE_METHOD(name) NPTARVIK6_METHOD(name);
NPTARVIK6_FOR_EACH_METHOD(NPTARVIK6_DECLARE_METHOD)
#undef NPTARVIK6_DECLARE_METHOD

}  // namespace nptarvik6::methods
