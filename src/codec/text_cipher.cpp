#include "codec/text_cipher.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/hex.h"
#include "codec/secure_wipe.h"
#include "codec/tea.h"

namespace nptarvik6::codec {
namespace {

constexpr size_t kBlockSize = 8;

}  // namespace

void DecryptHexText(std::string_view cipher_hex, std::string_view key_hex, std::string& text) {
  text.clear();
  SecretBytes<16> key;
  HexToBytes16(key_hex, key.bytes);
  // Whole digit pairs only: an odd count's last digit is no byte of the text.
  const size_t byte_count = cipher_hex.size() / 2;
  // The whole text's room at once: a string that grows frees its earlier
  // areas, and with them unwiped pieces of the decrypted text.
  text.reserve(byte_count);
  SecretBytes<kBlockSize> block;
  for (size_t offset = 0; offset < byte_count; offset += kBlockSize) {
    const size_t count = std::min(kBlockSize, byte_count - offset);
    const auto bytes = std::span(block.bytes).first(count);
    HexToBytes(cipher_hex.substr(2 * offset, 2 * count), bytes);
    if (count == kBlockSize) TeaDecryptBlock(block.bytes, key.bytes);
    const auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
    text.append(bytes.begin(), end);
    if (end != bytes.end()) break;
  }
}

}  // namespace nptarvik6::codec
