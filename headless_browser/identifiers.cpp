/*
 * Interns string and integer identifiers in one process-wide table behind a mutex, so each
 * distinct name or number maps to one heap Identifier whose address serves as the NPIdentifier.
 * The set `all` records every address handed out, letting FindIdentifier check a pointer by
 * address alone. PropertyKey turns either kind into the string key that page objects store.
 */
#include "headless_browser/identifiers.h"

#include <map>
#include <memory>
#include <mutex>
#include <unordered_set>

namespace nptarvik6::headless::internal {
namespace {

struct Table {
  std::mutex mutex;
  // The transparent comparator lets find take a string_view without building a temporary string.
  std::map<std::string, std::unique_ptr<Identifier>, std::less<>> strings;
  std::map<int32_t, std::unique_ptr<Identifier>> numbers;
  std::unordered_set<const void*> all;
};

// Never destroyed: identifiers must stay valid while anything can still call
// the services, including static destructors of a loaded plug-in.
Table& table() {
  static Table* const instance = new Table;
  return *instance;
}

}  // namespace

NPIdentifier InternString(std::string_view name) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto found = t.strings.find(name);
  if (found == t.strings.end()) {
    // The new address goes into `all` before the map takes ownership; the same pointer stays valid
    // because the unique_ptr is moved, not copied.
    auto id = std::make_unique<Identifier>(Identifier{true, std::string(name), 0});
    t.all.insert(id.get());
    found = t.strings.emplace(std::string(name), std::move(id)).first;
  }
  return found->second.get();
}

NPIdentifier InternInt(int32_t number) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto found = t.numbers.find(number);
  if (found == t.numbers.end()) {
    auto id = std::make_unique<Identifier>(Identifier{false, std::string(), number});
    t.all.insert(id.get());
    found = t.numbers.emplace(number, std::move(id)).first;
  }
  return found->second.get();
}

const Identifier* FindIdentifier(NPIdentifier id) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  // Only the address is compared, so a stray pointer yields nullptr and is never cast or read.
  return t.all.count(id) != 0 ? static_cast<const Identifier*>(id) : nullptr;
}

std::string PropertyKey(const Identifier& id) {
  return id.is_string ? id.name : std::to_string(id.number);
}

}  // namespace nptarvik6::headless::internal
