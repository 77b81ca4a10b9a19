#include "plugin/identifiers.h"

#include "plugin/browser_services.h"

namespace nptarvik6::plugin {
namespace {

IdentifierTable table;

constexpr std::array<const char*, 6> kUnusedNames{"foo",           "document",       "body",
                                                  "createElement", "createTextNode", "appendChild"};

}  // namespace

const IdentifierTable& Identifiers() { return table; }

void RegisterIdentifiers() {
  const auto& methods = methods::MethodTable();
  // LastError comes right after the first two methods.
  for (size_t i = 0; i < methods.size(); ++i) {
    table.methods[i] = NPN_GetStringIdentifier(methods[i].name.data());
    if (i == 1) table.last_error = NPN_GetStringIdentifier("LastError");
  }
  for (size_t i = 0; i < kUnusedNames.size(); ++i) {
    table.unused[i] = NPN_GetStringIdentifier(kUnusedNames[i]);
  }
  table.plugin_type = NPN_GetStringIdentifier("PluginType");
}

}  // namespace nptarvik6::plugin
