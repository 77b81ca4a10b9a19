// Interned NPIdentifiers. They live for the whole process, as in browsers, so a
// plug-in that keeps identifiers across NP_Shutdown and NP_Initialize (or
// across two Browser sessions) still holds valid ones.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "npapi/npapi.h"

namespace nptarvik6::headless::internal {

struct Identifier {
  bool is_string;
  std::string name;  // string identifiers
  int32_t number;    // integer identifiers
};

NPIdentifier InternString(std::string_view name);
NPIdentifier InternInt(int32_t number);

// nullptr when `id` was not made by this host, so a stray pointer is reported
// instead of being dereferenced.
const Identifier* FindIdentifier(NPIdentifier id);

// The property key a script engine would use: obj[5] and obj["5"] are the same.
std::string PropertyKey(const Identifier& id);

}  // namespace nptarvik6::headless::internal
