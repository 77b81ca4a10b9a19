// Calling the method wrappers. Every caller runs them behind one guard; the
// callers that are not browsers (the bridge's key port, the key tool, the
// fuzzers, the exchange counts) also need an allocator for text results and
// someone to free them, which MethodCaller and MethodResult are.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "methods/method_environment.h"
#include "methods/method_table.h"
#include "methods/object_state.h"
#include "npapi/npapi.h"

namespace nptarvik6::methods {

// Runs `wrapper` so that nothing it throws gets out: no exception may cross
// into a browser or a message loop, and the only thing a wrapper can throw is
// a failed allocation, which becomes the object's status kStatusOutOfMemory
// (the call itself still succeeds, as every method call does). Otherwise what
// the wrapper returns.
bool GuardedCall(MethodWrapper wrapper, ObjectState& state, const MethodEnvironment& environment,
                 const NPVariant* args, uint32_t arg_count, NPVariant* result) noexcept;

// What a method gave a caller that is not a browser. It owns a text result's
// memory and wipes it when it goes (DecString's text is a decrypted secret).
class MethodResult {
 public:
  MethodResult() = default;
  MethodResult(MethodResult&& other) noexcept;
  MethodResult& operator=(MethodResult&& other) noexcept;
  MethodResult(const MethodResult&) = delete;
  MethodResult& operator=(const MethodResult&) = delete;
  ~MethodResult();

  // Void when the method gave undefined.
  const NPVariant& variant() const { return variant_; }
  bool is_text() const { return variant_.type == NPVariantType_String; }
  // The text of a String result, valid while this result lives; "" otherwise.
  std::string_view text() const;
  // What the wrapper returned: true for every call it takes.
  bool returned() const { return returned_; }

 private:
  friend class MethodCaller;
  void Release();

  NPVariant variant_{};
  bool returned_ = false;
};

// The methods on one key context and code page, for callers without a
// browser's allocator.
class MethodCaller {
 public:
  MethodCaller(const device::KeyContext& key, platform::CodePage& code_page);

  MethodResult Call(MethodWrapper wrapper, ObjectState& state,
                    std::span<const NPVariant> args) const noexcept;

 private:
  MethodEnvironment environment_;
};

}  // namespace nptarvik6::methods
