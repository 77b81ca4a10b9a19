// The window and document classes: browser objects a plug-in reaches through
// NPN_GetProperty and friends, or through their class hooks directly.
#include <cstring>
#include <optional>
#include <string>

#include "headless_browser/browser_state.h"
#include "headless_browser/identifiers.h"

namespace nptarvik6::headless::internal {
namespace {

// Relies on every object that reaches these hooks through this class being a PageObject.
PageObject* Page(NPObject* object) { return static_cast<PageObject*>(object); }

const char* Name(const PageObject* page) {
  return page->kind == ObjectKind::kWindow ? "window" : "document";
}

// The key of a property, or nullopt (reported) for a pointer that is no
// identifier.
std::optional<std::string> Key(PageObject* page, NPIdentifier name, const char* hook) {
  const Identifier* id = FindIdentifier(name);
  if (id == nullptr) {
    page->session->Violation(std::string(Name(page)) + "." + hook +
                             ": the name is not an NPIdentifier");
    return std::nullopt;
  }
  return PropertyKey(*id);
}

// Hooks are called from C code: nothing may escape them.
template <typename F>
bool Guarded(PageObject* page, const char* hook, F&& body) {
  // Any exception, such as a failed allocation while inserting into the map or building a message,
  // becomes a reported violation and a false return.
  try {
    return body();
  } catch (...) {
    page->session->Violation(std::string(Name(page)) + "." + hook + ": host failure");
    return false;
  }
}

// Returns null so no page object is made through this class; the refusal is reported only when a
// session is current.
NPObject* Allocate(NPP, NPClass*) {
  if (BrowserState* session = BrowserState::Current()) {
    session->Violation("NPN_CreateObject: the plug-in asked for an object of the browser's class");
  }
  return nullptr;
}

// Deleting the PageObject destroys its property map and so every ScriptValue it holds.
void Deallocate(NPObject* object) { delete Page(object); }

// Page objects have methods of neither kind, so every call and construct hook refuses.
bool HasMethod(NPObject*, NPIdentifier) { return false; }

bool Invoke(NPObject*, NPIdentifier, const NPVariant*, uint32_t, NPVariant*) { return false; }

bool InvokeDefault(NPObject*, const NPVariant*, uint32_t, NPVariant*) { return false; }

bool HasProperty(NPObject* object, NPIdentifier name) {
  PageObject* page = Page(object);
  return Guarded(page, "hasProperty", [&] {
    auto key = Key(page, name, "hasProperty");
    // A name that is no identifier has already been reported by Key and reads as absent.
    return key && page->properties.count(*key) != 0;
  });
}

bool GetProperty(NPObject* object, NPIdentifier name, NPVariant* result) {
  PageObject* page = Page(object);
  return Guarded(page, "getProperty", [&] {
    if (result == nullptr) {
      page->session->Violation(std::string(Name(page)) + ".getProperty: null result pointer");
      return false;
    }
    // A zeroed variant is Void, so a missing property leaves the result undefined.
    std::memset(result, 0, sizeof *result);
    auto key = Key(page, name, "getProperty");
    if (!key) return false;
    auto found = page->properties.find(*key);
    // An absent property reads as undefined, not as a failure.
    if (found != page->properties.end()) *result = page->session->HandOut(found->second);
    return true;
  });
}

bool SetProperty(NPObject* object, NPIdentifier name, const NPVariant* value) {
  PageObject* page = Page(object);
  return Guarded(page, "setProperty", [&] {
    // Built once so both violations and CheckVariant name the same hook.
    const std::string hook = std::string(Name(page)) + ".setProperty";
    if (value == nullptr) {
      page->session->Violation(hook + ": null value pointer");
      return false;
    }
    auto key = Key(page, name, "setProperty");
    // CheckVariant must pass before CopyArgument, which assumes a readable variant.
    if (!key || !page->session->CheckVariant(*value, hook)) return false;
    ScriptValue replaced = page->session->CopyArgument(*value);
    // The old value is released only after the map is settled: its release may
    // deallocate a plug-in object whose hook touches the page.
    std::swap(page->properties[*key], replaced);
    return true;
  });
}

bool RemoveProperty(NPObject* object, NPIdentifier name) {
  PageObject* page = Page(object);
  return Guarded(page, "removeProperty", [&] {
    auto key = Key(page, name, "removeProperty");
    if (!key) return false;
    // The extracted node outlives the map change and is destroyed at the end of the lambda, for
    // the same reason as in SetProperty; removing an absent key still succeeds.
    auto node = page->properties.extract(*key);
    return true;
  });
}

bool Enumerate(NPObject* object, NPIdentifier** names, uint32_t* count) {
  PageObject* page = Page(object);
  return Guarded(page, "enumerate", [&] {
    if (names == nullptr || count == nullptr) {
      page->session->Violation(std::string(Name(page)) + ".enumerate: null output pointer");
      return false;
    }
    *names = nullptr;
    *count = 0;
    // With no properties nothing is allocated: the outputs stay null and zero and the call
    // succeeds.
    if (page->properties.empty()) return true;
    const size_t n = page->properties.size();
    // A host block, so the plug-in frees the array with NPN_MemFree and the origin names it in any
    // report.
    void* block = page->session->HostAllocate(
        n * sizeof(NPIdentifier),
        std::string("identifier array from ") + Name(page) + ".enumerate");
    // On a failed allocation the outputs stay null and zero.
    if (block == nullptr) return false;
    auto* ids = static_cast<NPIdentifier*>(block);
    size_t i = 0;
    // Keys come out in sorted map order and all as string identifiers: a property set through
    // InternInt(5) is listed as the string "5".
    for (const auto& [key, value] : page->properties) ids[i++] = InternString(key);
    *names = ids;
    *count = static_cast<uint32_t>(n);
    return true;
  });
}

bool Construct(NPObject*, const NPVariant*, uint32_t, NPVariant*) { return false; }

// No invalidate hook is given, so invalidation has nothing to do for page objects.
NPClass page_class = {
    NP_CLASS_STRUCT_VERSION,
    Allocate,
    Deallocate,
    nullptr,
    HasMethod,
    Invoke,
    InvokeDefault,
    HasProperty,
    GetProperty,
    SetProperty,
    RemoveProperty,
    Enumerate,
    Construct,
};

}  // namespace

// Windows and documents share this one class and are told apart by their kind field.
NPClass* PageObjectClass() { return &page_class; }

}  // namespace nptarvik6::headless::internal
