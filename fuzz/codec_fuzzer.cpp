// The hex codecs, TEA, the cipher text decryption and the software DecString
// on arbitrary texts, each checked against a plain decoding written here from
// the codecs' contracts, so that a finding is either a sanitizer report or a
// wrong result.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/hex.h"
#include "codec/tea.h"
#include "codec/text_cipher.h"
#include "device/status.h"
#include "finding.h"
#include "methods/method_call.h"
#include "platform/linux/iconv_code_page.h"

namespace {

using namespace nptarvik6;

using fuzz::Check;

// The codecs' leniency: anything but a hex digit counts as 0.
uint8_t DigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  return 0;
}

uint32_t PlainUInt32(std::string_view text) {
  uint32_t value = 0;
  for (char c : text) value = (value << 4) | DigitValue(c);
  return value;
}

// Pairs high nibble first; a lone last digit is a byte of its own value.
std::vector<uint8_t> PlainBytes(std::string_view text) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    bytes.push_back(i + 1 < text.size()
                        ? static_cast<uint8_t>(DigitValue(text[i]) << 4 | DigitValue(text[i + 1]))
                        : DigitValue(text[i]));
  }
  return bytes;
}

uint32_t LittleWord(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}

void PutLittleWord(uint32_t word, uint8_t* bytes) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(word >> (8 * i));
}

// TEA as Wheeler and Needham published it, 32 cycles.
void PlainTeaDecrypt(uint8_t* block, const uint8_t* key) {
  uint32_t v0 = LittleWord(block), v1 = LittleWord(block + 4);
  const uint32_t k0 = LittleWord(key), k1 = LittleWord(key + 4), k2 = LittleWord(key + 8),
                 k3 = LittleWord(key + 12);
  uint32_t sum = 0xC6EF3720;
  for (int i = 0; i < 32; ++i) {
    v1 -= ((v0 << 4) + k2) ^ (v0 + sum) ^ ((v0 >> 5) + k3);
    v0 -= ((v1 << 4) + k0) ^ (v1 + sum) ^ ((v1 >> 5) + k1);
    sum -= 0x9E3779B9;
  }
  PutLittleWord(v0, block);
  PutLittleWord(v1, block + 4);
}

void CheckHexCodecs(std::string_view text, size_t out_size) {
  Check(codec::HexToUInt32(text) ==
            PlainUInt32(text.substr(text.size() - std::min<size_t>(text.size(), 8))),
        "HexToUInt32");

  const std::vector<uint8_t> plain = PlainBytes(text);
  // The area gets a guard of bytes beyond what the codec may write.
  std::vector<uint8_t> area(out_size + 16, 0xA5);
  const size_t written = codec::HexToBytes(text, std::span(area).first(out_size));
  Check(written == std::min(plain.size(), out_size), "HexToBytes count");
  Check(std::equal(plain.begin(), plain.begin() + written, area.begin()), "HexToBytes bytes");
  Check(std::all_of(area.begin() + out_size, area.end(), [](uint8_t b) { return b == 0xA5; }),
        "HexToBytes wrote past its area");

  std::array<uint8_t, 16> key{};
  const size_t key_written = codec::HexToBytes16(text, key);
  const std::vector<uint8_t> plain_key = PlainBytes(text.substr(0, 32));
  Check(key_written == plain_key.size() &&
            std::equal(plain_key.begin(), plain_key.end(), key.begin()),
        "HexToBytes16");

  const size_t half = text.size() / 2;
  std::array<uint8_t, 8> password{};
  codec::HexWordsToBytes8(text.substr(0, half), text.substr(half), password);
  const uint32_t first = PlainUInt32(text.substr(0, half).substr(half - std::min<size_t>(half, 8)));
  const std::string_view second_text = text.substr(half);
  const uint32_t second =
      PlainUInt32(second_text.substr(second_text.size() - std::min<size_t>(second_text.size(), 8)));
  for (int i = 0; i < 4; ++i) {
    Check(password[i] == static_cast<uint8_t>(first >> (24 - 8 * i)) &&
              password[4 + i] == static_cast<uint8_t>(second >> (24 - 8 * i)),
          "HexWordsToBytes8");
  }

  // BytesToHex over the text's own bytes, into an area that may be too small.
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  std::vector<char> hex(out_size + 16, 'Z');
  codec::BytesToHex(bytes, std::span(hex).first(out_size));
  if (out_size > 0) {
    const size_t whole = std::min(bytes.size(), (out_size - 1) / 2);
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < whole; ++i) {
      Check(hex[2 * i] == kDigits[bytes[i] >> 4] && hex[2 * i + 1] == kDigits[bytes[i] & 15],
            "BytesToHex digits");
    }
    Check(hex[2 * whole] == '\0', "BytesToHex terminator");
  }
  Check(std::all_of(hex.begin() + out_size, hex.end(), [](char c) { return c == 'Z'; }),
        "BytesToHex wrote past its area");
}

void CheckTea(FuzzedDataProvider& input) {
  std::array<uint8_t, 8> block{};
  std::array<uint8_t, 16> key{};
  input.ConsumeData(block.data(), block.size());
  input.ConsumeData(key.data(), key.size());
  std::array<uint8_t, 8> plain = block;
  PlainTeaDecrypt(plain.data(), key.data());
  std::array<uint8_t, 8> ours = block;
  codec::TeaDecryptBlock(ours, key);
  Check(ours == plain, "TeaDecryptBlock");
  codec::TeaEncryptBlock(ours, key);
  Check(ours == block, "TeaEncryptBlock does not undo TeaDecryptBlock");
}

// What DecString gives for a cipher text and a key text already in ANSI:
// whole blocks decrypted, a plain tail, the text up to its first zero byte.
std::string PlainDecString(std::string_view cipher, std::string_view key_text) {
  std::array<uint8_t, 16> key{};
  const std::vector<uint8_t> key_bytes = PlainBytes(key_text.substr(0, 32));
  std::copy(key_bytes.begin(), key_bytes.end(), key.begin());
  std::vector<uint8_t> bytes = PlainBytes(cipher.substr(0, cipher.size() / 2 * 2));
  for (size_t offset = 0; offset + 8 <= bytes.size(); offset += 8) {
    PlainTeaDecrypt(bytes.data() + offset, key.data());
  }
  const auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
  return std::string(bytes.begin(), end);
}

// The ANSI text a text argument becomes: converted, then cut at its first zero.
std::string AnsiArgument(platform::CodePage& code_page, std::string_view utf8) {
  std::string ansi;
  Check(code_page.Utf8ToAnsi(utf8, ansi), "conversion failed");
  return ansi.substr(0, ansi.find('\0'));
}

// The codec on the raw texts, zero bytes and all, before any code page.
void CheckDecryptHexText(std::string_view cipher, std::string_view key_text) {
  std::string text;
  codec::DecryptHexText(cipher, key_text, text);
  Check(text == PlainDecString(cipher, key_text), "DecryptHexText differs from the plain decoding");
}

void CheckDecString(const std::string& cipher, const std::string& key_text) {
  static platform::IconvCodePage code_page(1252);
  // DecString is software only: reaching for a key is a finding.
  struct : platform::HidBus {
    bool FindKeyPath(int32_t, platform::KeyPath&) override { std::abort(); }
    std::unique_ptr<platform::HidDevice> Open(std::string_view) override { std::abort(); }
  } static bus;
  struct : platform::DeviceLock {
    Handle Acquire() override { std::abort(); }
    void Release(Handle) override { std::abort(); }
  } static lock;
  const methods::MethodCaller caller({bus, lock}, code_page);

  methods::ObjectState state;
  const NPVariant args[] = {methods::BorrowedString(cipher), methods::BorrowedString(key_text)};
  const methods::MethodResult result = caller.Call(methods::DecString, state, args);
  Check(result.returned(), "DecString returned false");

  const std::string ansi_cipher = AnsiArgument(code_page, cipher);
  const std::string ansi_key = AnsiArgument(code_page, key_text);
  if (ansi_cipher.empty() || ansi_key.empty()) {
    Check(state.last_error == kStatusEmptyText, "DecString: empty text not refused");
    Check(result.variant().type == NPVariantType_Void, "DecString: result for a refused text");
    return;
  }
  Check(state.last_error == kStatusOk, "DecString failed");
  Check(result.is_text(), "DecString: no text");
  std::string expected;
  Check(code_page.AnsiToUtf8(PlainDecString(ansi_cipher, ansi_key), expected), "conversion");
  Check(result.text() == expected, "DecString differs from the plain decoding");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const size_t out_size = input.ConsumeIntegralInRange<size_t>(0, 80);
  CheckTea(input);
  const std::string key_text = input.ConsumeRandomLengthString(64);
  const std::string text = input.ConsumeRemainingBytesAsString();
  CheckHexCodecs(text, out_size);
  CheckHexCodecs(key_text, out_size);
  CheckDecryptHexText(text, key_text);
  CheckDecString(text, key_text);
  return 0;
}
