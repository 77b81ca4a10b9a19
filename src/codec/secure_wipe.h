// Wipes areas that held passwords or calculation keys before they are released.
// The empty assembly statement tells the compiler the zeroed memory is read
// afterwards, so it cannot drop the memset as a dead store; unlike a loop of
// volatile stores the memset runs at memory speed, which matters for the
// megabytes a page may pass as a text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace nptarvik6::codec {

inline void SecureWipeBytes(void* data, size_t size) {
  if (size == 0) return;
  std::memset(data, 0, size);
  asm volatile("" : : "r"(data) : "memory");
}

inline void SecureWipe(std::span<uint8_t> area) { SecureWipeBytes(area.data(), area.size()); }

inline void SecureWipe(std::span<char> area) { SecureWipeBytes(area.data(), area.size()); }

// Empties a text that may be a password, leaving nothing of it in the memory
// it keeps.
inline void SecureWipeAndClear(std::string& text) {
  SecureWipe(std::span<char>(text.data(), text.size()));
  text.clear();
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
