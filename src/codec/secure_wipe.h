// Wipes areas that held passwords or calculation keys before they are released.
// The volatile stores keep the compiler from dropping the wipe as a dead store.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace nptarvik6::codec {

inline void SecureWipe(std::span<uint8_t> area) {
  volatile uint8_t* bytes = area.data();
  for (size_t i = 0; i < area.size(); ++i) bytes[i] = 0;
}

inline void SecureWipe(std::span<char> area) {
  volatile char* chars = area.data();
  for (size_t i = 0; i < area.size(); ++i) chars[i] = 0;
}

}  // namespace nptarvik6::codec

namespace nptarvik6::codec {

// A fixed area for a password or a calculation key that wipes itself when it
// goes out of scope, on every path.
template <size_t N>
struct SecretBytes {
  std::array<uint8_t, N> bytes{};

  SecretBytes() = default;
  explicit SecretBytes(const std::array<uint8_t, N>& from) : bytes(from) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { SecureWipe(std::span<uint8_t>(bytes)); }
};

}  // namespace nptarvik6::codec
