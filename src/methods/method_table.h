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

inline constexpr size_t kMethodCount = 32;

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

const std::array<MethodEntry, kMethodCount>& MethodTable();

// The wrappers, by family.
#define NPTARVIK6_METHOD(name)                                                               \
  bool name(ObjectState& state, const MethodEnvironment& environment, const NPVariant* args, \
            uint32_t arg_count, NPVariant* result)

// Key queries, values, searches, reset.
NPTARVIK6_METHOD(sWrite);
NPTARVIK6_METHOD(sRead);
NPTARVIK6_METHOD(FindPort);
NPTARVIK6_METHOD(FindPort_2);
NPTARVIK6_METHOD(GetID_1);
NPTARVIK6_METHOD(GetID_2);
NPTARVIK6_METHOD(GetVersion);
NPTARVIK6_METHOD(sWrite_2);
NPTARVIK6_METHOD(sWriteEx);
NPTARVIK6_METHOD(sWrite_2Ex);
NPTARVIK6_METHOD(FindPort_3);
NPTARVIK6_METHOD(sWriteEx_New);
NPTARVIK6_METHOD(sWrite_2Ex_New);
NPTARVIK6_METHOD(GetVersionEx);
NPTARVIK6_METHOD(ReSet);
// Buffers.
NPTARVIK6_METHOD(GetBuf);
NPTARVIK6_METHOD(SetBuf);
NPTARVIK6_METHOD(GetEncBuf);
NPTARVIK6_METHOD(SetEncBuf);
// Key memory.
NPTARVIK6_METHOD(YWrite);
NPTARVIK6_METHOD(YRead);
NPTARVIK6_METHOD(SetReadPassword);
NPTARVIK6_METHOD(SetWritePassword);
NPTARVIK6_METHOD(YWriteString);
NPTARVIK6_METHOD(YReadString);
// Calculation and cipher.
NPTARVIK6_METHOD(SetCal_2);
NPTARVIK6_METHOD(Cal);
NPTARVIK6_METHOD(EncString);
NPTARVIK6_METHOD(DecString);
NPTARVIK6_METHOD(SetCal_New);
NPTARVIK6_METHOD(Cal_New);
NPTARVIK6_METHOD(EncString_New);

}  // namespace nptarvik6::methods
