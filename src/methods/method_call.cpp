/*
 * Runs method wrappers for their callers and owns what those wrappers return. GuardedCall turns
 * any exception into kStatusOutOfMemory on the object. MethodCaller builds an environment whose
 * text allocator is malloc, then runs each wrapper through GuardedCall, writing straight into a
 * fresh MethodResult. MethodResult wipes and frees a String result's bytes when it is released. A
 * move hands the variant over and leaves the source Void, so each text is freed exactly once.
 */
#include "methods/method_call.h"

#include <cstdlib>
#include <span>
#include <utility>

#include "codec/secure_wipe.h"

namespace nptarvik6::methods {
namespace {

// MethodResult frees with std::free what this gives.
void* AllocateText(uint32_t size) { return std::malloc(size); }

}  // namespace

bool GuardedCall(MethodWrapper wrapper, ObjectState& state, const MethodEnvironment& environment,
                 const NPVariant* args, uint32_t arg_count, NPVariant* result) noexcept {
  try {
    return wrapper(state, environment, args, arg_count, result);
  } catch (...) {
    // The call still reports true, as every wrapper does.
    state.last_error = kStatusOutOfMemory;
    return true;
  }
}

MethodResult::MethodResult(MethodResult&& other) noexcept
    : variant_(std::exchange(other.variant_, NPVariant{})), returned_(other.returned_) {}

MethodResult& MethodResult::operator=(MethodResult&& other) noexcept {
  // Without this check, a self-move would wipe and free the text and then keep the dangling
  // pointer.
  if (this != &other) {
    Release();
    variant_ = std::exchange(other.variant_, NPVariant{});
    returned_ = other.returned_;
  }
  return *this;
}

MethodResult::~MethodResult() { Release(); }

std::string_view MethodResult::text() const {
  if (!is_text()) return {};
  return {variant_.value.stringValue.UTF8Characters, variant_.value.stringValue.UTF8Length};
}

void MethodResult::Release() {
  if (is_text()) {
    auto* characters = const_cast<char*>(variant_.value.stringValue.UTF8Characters);
    // Wiped before it is freed, since the text may be a decrypted secret.
    codec::SecureWipe(std::span<char>(characters, variant_.value.stringValue.UTF8Length));
    std::free(characters);
  }
  // Reset to Void, so a second Release frees nothing.
  variant_ = NPVariant{};
}

MethodCaller::MethodCaller(const device::KeyContext& key, platform::CodePage& code_page)
    : environment_{key, code_page, AllocateText} {}

MethodResult MethodCaller::Call(MethodWrapper wrapper, ObjectState& state,
                                std::span<const NPVariant> args) const noexcept {
  MethodResult result;
  result.returned_ = GuardedCall(wrapper, state, environment_, args.data(),
                                 static_cast<uint32_t>(args.size()), &result.variant_);
  return result;
}

}  // namespace nptarvik6::methods
