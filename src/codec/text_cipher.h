// The cipher texts EncString gives, read back in software: hexadecimal digits
// of whole 8-byte TEA blocks from the start and a shorter tail left plain.
#pragma once

#include <string>
#include <string_view>

namespace nptarvik6::codec {

// Replaces `text` with what `cipher_hex` holds under the calculation key
// `key_hex` (read as HexToBytes16 reads it, so the first 32 digits count):
// the digits are read in pairs as HexToBytes reads them, a lone last digit is
// dropped, every whole block from the start is decrypted, a shorter tail is
// taken as it is, and the text ends before its first zero byte. Decoding stops
// at the block that holds that byte, so a huge cipher text costs only what its
// text needs. `text` may hold a secret: the caller wipes it. Throws
// std::bad_alloc when `text` cannot grow.
void DecryptHexText(std::string_view cipher_hex, std::string_view key_hex, std::string& text);

}  // namespace nptarvik6::codec
