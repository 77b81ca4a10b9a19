/*
 * Builds the method table from the shared method list, checked against kMethodCount at compile
 * time. FindMethod looks entries up by exact name with a linear scan and returns the first match.
 */
#include "methods/method_table.h"

#include <iterator>

namespace nptarvik6::methods {
namespace {

#define NPTARVIK6_TABLE_ENTRY(name) MethodEntry{#name, name},
constexpr MethodEntry kEntries[] = {NPTARVIK6_FOR_EACH_METHOD(NPTARVIK6_TABLE_ENTRY)};
#undef NPTARVIK6_TABLE_ENTRY
static_assert(std::size(kEntries) == kMethodCount, "the method list and kMethodCount disagree");

}  // namespace

const std::array<MethodEntry, kMethodCount>& MethodTable() {
  static constexpr std::array<MethodEntry, kMethodCount> kTable = std::to_array(kEntries);
  return kTable;
}

const MethodEntry* FindMethod(std::string_view name) {
  for (const MethodEntry& entry : MethodTable()) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace nptarvik6::methods
