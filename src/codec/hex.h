// Lenient hexadecimal text codecs for passwords, calculation keys and cipher
// texts. No conversion fails: a character that is not a hexadecimal digit counts
// as the digit 0, and over-long input is cut rather than refused. None of them
// allocates; callers own and size every area.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace nptarvik6::codec {

// The value of the text read as hexadecimal, modulo 2^32: only the last eight
// characters count. "" gives 0.
uint32_t HexToUInt32(std::string_view text);

// An 8-byte password from two hex texts: the first text's 32-bit value most
// significant byte first, then the second's. Written straight into the caller's
// area, so no copy of the password is left elsewhere.
void HexWordsToBytes8(std::string_view first, std::string_view second, std::span<uint8_t, 8> out);

// Pairs of characters become bytes (first character is the high nibble); a lone
// last character becomes a byte of its own value. Writes ceil(n/2) bytes, but
// never more than `out` holds; returns the number written.
size_t HexToBytes(std::string_view text, std::span<uint8_t> out);

// As HexToBytes over at most the first 32 characters: at most 16 bytes. Callers
// zero `out` first so that a short text leaves zero bytes at the end.
size_t HexToBytes16(std::string_view text, std::span<uint8_t, 16> out);

// Two uppercase digits per byte, then a zero byte. `out` must hold
// 2 * bytes.size() + 1 characters; a smaller area receives as many whole bytes
// as fit and the terminator. An empty `out` is left alone.
void BytesToHex(std::span<const uint8_t> bytes, std::span<char> out);

}  // namespace nptarvik6::codec
