/*
 * Runs the 32-cycle TEA block cipher in both directions on one 8-byte block in place. The 16-byte
 * key is split into four words, and the two block halves are read and written back through the
 * same little-endian helpers, so both directions see the same byte order.
 */
#include "codec/tea.h"

#include <array>

namespace nptarvik6::codec {
namespace {

// Needs at least four bytes; byte 0 is the least significant.
uint32_t LoadLittleEndian(std::span<const uint8_t> bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void StoreLittleEndian(uint32_t value, std::span<uint8_t> bytes) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

std::array<uint32_t, 4> KeyWords(std::span<const uint8_t, 16> key) {
  return {LoadLittleEndian(key.subspan(0, 4)), LoadLittleEndian(key.subspan(4, 4)),
          LoadLittleEndian(key.subspan(8, 4)), LoadLittleEndian(key.subspan(12, 4))};
}

constexpr int kCycles = 32;

}  // namespace

void TeaDecryptBlock(std::span<uint8_t, 8> block, std::span<const uint8_t, 16> key) {
  const auto k = KeyWords(key);
  uint32_t y = LoadLittleEndian(block.first(4));
  uint32_t z = LoadLittleEndian(block.last(4));
  // The product wraps modulo 2^32 to the value that sum reaches after the encryption loop, so
  // decryption starts where encryption ended and steps sum back one delta per cycle.
  uint32_t sum = kTeaDelta * kCycles;  // 0xC6EF3720
  for (int i = 0; i < kCycles; ++i) {
    // The encryption round is undone in reverse: z first, then y, because encryption updates y
    // before z.
    z -= ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
    y -= ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
    sum -= kTeaDelta;
  }
  StoreLittleEndian(y, block.first(4));
  StoreLittleEndian(z, block.last(4));
}

void TeaEncryptBlock(std::span<uint8_t, 8> block, std::span<const uint8_t, 16> key) {
  const auto k = KeyWords(key);
  uint32_t y = LoadLittleEndian(block.first(4));
  uint32_t z = LoadLittleEndian(block.last(4));
  uint32_t sum = 0;
  for (int i = 0; i < kCycles; ++i) {
    // sum grows before the round uses it, so encryption's first round uses one delta and its last
    // uses 32 deltas, which is the value decryption's first round uses.
    sum += kTeaDelta;
    y += ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
    z += ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
  }
  StoreLittleEndian(y, block.first(4));
  StoreLittleEndian(z, block.last(4));
}

}  // namespace nptarvik6::codec
