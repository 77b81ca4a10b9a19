// The module-wide identifier table: one browser identifier per script method
// and property name. Every new instance registers the names again; browsers
// hand back the same identifier for the same name, so the entries keep their
// values. Identifiers are compared as values, never as text.
#pragma once

#include <array>

#include "methods/method_table.h"
#include "npapi/npapi.h"

namespace nptarvik6::plugin {

struct IdentifierTable {
  std::array<NPIdentifier, methods::kMethodCount> methods{};  // in dispatch order
  NPIdentifier last_error = nullptr;
  NPIdentifier plugin_type = nullptr;
  // A name pages have always been able to call; it answers like an unknown one.
  NPIdentifier foo = nullptr;
  // Registered with the others for construction's own use; never names
  // anything of ours, so such names stay the embed element's.
  std::array<NPIdentifier, 5> construction_names{};
};

const IdentifierTable& Identifiers();

// Registers every name, in the order the browser has always seen them.
void RegisterIdentifiers();

}  // namespace nptarvik6::plugin
