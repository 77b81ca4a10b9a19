/*
 * Tests TEA block decryption and encryption against a word-level reference. BlockOf and KeyOf lay
 * words out as little-endian bytes, which is how the byte-level functions must read blocks and
 * keys for the results to match. The checks cover one published vector, random round trips, and
 * that the two key halves play different roles.
 */
#include "codec/tea.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>

namespace nptarvik6::codec {
namespace {

// An independent TEA encryption on 32-bit words, as it is usually published,
// so the byte-level code is checked against the word-level algorithm.
void ReferenceEncrypt(uint32_t v[2], const uint32_t k[4]) {
  uint32_t v0 = v[0], v1 = v[1], sum = 0;
  for (int i = 0; i < 32; ++i) {
    sum += 0x9E3779B9;
    v0 += ((v1 << 4) + k[0]) ^ (v1 + sum) ^ ((v1 >> 5) + k[1]);
    v1 += ((v0 << 4) + k[2]) ^ (v0 + sum) ^ ((v0 >> 5) + k[3]);
  }
  v[0] = v0;
  v[1] = v1;
}

// y fills bytes 0-3 and z fills bytes 4-7, least significant byte first, so y = 0x11223344 gives
// 44 33 22 11.
std::array<uint8_t, 8> BlockOf(uint32_t y, uint32_t z) {
  std::array<uint8_t, 8> block{};
  for (int i = 0; i < 4; ++i) {
    block[i] = static_cast<uint8_t>(y >> (8 * i));
    block[4 + i] = static_cast<uint8_t>(z >> (8 * i));
  }
  return block;
}

std::array<uint8_t, 16> KeyOf(const uint32_t k[4]) {
  std::array<uint8_t, 16> key{};
  for (int w = 0; w < 4; ++w) {
    for (int i = 0; i < 4; ++i) key[4 * w + i] = static_cast<uint8_t>(k[w] >> (8 * i));
  }
  return key;
}

TEST(Tea, KnownVectorOfTheZeroKey) {
  // TEA of the zero block under the zero key, as widely published.
  std::array<uint8_t, 8> block = BlockOf(0x41EA3A0A, 0x94BAA940);
  const std::array<uint8_t, 16> key{};
  TeaDecryptBlock(block, key);
  EXPECT_EQ(block, (std::array<uint8_t, 8>{}));
}

TEST(Tea, DecryptionInvertsTheReferenceEncryption) {
  // A fixed seed gives the same 200 keys and blocks on every run, so a failure can be reproduced.
  std::mt19937 engine(20261212);
  auto random = [&engine] { return static_cast<uint32_t>(engine()); };
  for (int round = 0; round < 200; ++round) {
    const uint32_t k[4] = {random(), random(), random(), random()};
    uint32_t v[2] = {random(), random()};
    const std::array<uint8_t, 8> plain = BlockOf(v[0], v[1]);
    ReferenceEncrypt(v, k);
    std::array<uint8_t, 8> block = BlockOf(v[0], v[1]);

    std::array<uint8_t, 8> encrypted = plain;
    // Encryption must match the reference bit for bit, and decryption must then return the plain
    // block.
    TeaEncryptBlock(encrypted, KeyOf(k));
    EXPECT_EQ(encrypted, block);

    TeaDecryptBlock(block, KeyOf(k));
    EXPECT_EQ(block, plain);
  }
}

TEST(Tea, KeyHalvesAreNotInterchangeable) {
  const uint32_t k[4] = {0x01234567, 0x89ABCDEF, 0xFEDCBA98, 0x76543210};
  // In the reference, k0 and k1 mix into v0 and k2 and k3 into v1, so exchanging the pairs must
  // change the result.
  const uint32_t swapped[4] = {k[2], k[3], k[0], k[1]};
  std::array<uint8_t, 8> first = BlockOf(0xDEADBEEF, 0x3689A001);
  std::array<uint8_t, 8> second = first;
  TeaDecryptBlock(first, KeyOf(k));
  TeaDecryptBlock(second, KeyOf(swapped));
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace nptarvik6::codec
