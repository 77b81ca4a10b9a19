// TEA (Wheeler and Needham): 64-bit blocks, 128-bit key, 32 cycles. Blocks and
// key words are read little-endian. Decryption serves the software DecString;
// encryption is what the virtual key computes, and lets tests check the pair.
#pragma once

#include <cstdint>
#include <span>

namespace nptarvik6::codec {

inline constexpr uint32_t kTeaDelta = 0x9E3779B9;

void TeaDecryptBlock(std::span<uint8_t, 8> block, std::span<const uint8_t, 16> key);
void TeaEncryptBlock(std::span<uint8_t, 8> block, std::span<const uint8_t, 16> key);

}  // namespace nptarvik6::codec
