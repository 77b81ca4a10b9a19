/*
 * Asks the browser for an identifier for each script name and stores it in the module-wide table,
 * in a fixed order: each method, with LastError after the second, then foo, the construction names
 * and PluginType. It calls through the browser table, so NP_Initialize must have succeeded first.
 */
#include "plugin/identifiers.h"

#include "plugin/browser_services.h"

namespace nptarvik6::plugin {
namespace {

IdentifierTable table;

constexpr std::array<const char*, 5> kConstructionNames{"document", "body", "createElement",
                                                        "createTextNode", "appendChild"};

}  // namespace

const IdentifierTable& Identifiers() { return table; }

void RegisterIdentifiers() {
  const auto& methods = methods::MethodTable();
  // LastError comes right after the first two methods.
  for (size_t i = 0; i < methods.size(); ++i) {
    table.methods[i] = NPN_GetStringIdentifier(methods[i].name.data());
    if (i == 1) table.last_error = NPN_GetStringIdentifier("LastError");
  }
  table.foo = NPN_GetStringIdentifier("foo");
  for (size_t i = 0; i < kConstructionNames.size(); ++i) {
    table.construction_names[i] = NPN_GetStringIdentifier(kConstructionNames[i]);
  }
  table.plugin_type = NPN_GetStringIdentifier("PluginType");
}

}  // namespace nptarvik6::plugin
