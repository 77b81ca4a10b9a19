// nptarvik6-core: the key port of the native messaging host, built to
// WebAssembly, on the virtual system. A page or node program hands it one
// message's text and gets back exactly the answer messages the host would
// write for it. The module's script (core_api.js) wraps these functions.
#include <emscripten/emscripten.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/native_host/key_port.h"
#include "codec/secure_wipe.h"
#include "platform/system_binding.h"
#include "virtualkey/virtual_setup.h"
#include "virtualkey/virtual_system.h"

namespace {

using namespace nptarvik6;

// The key object of the module: one, like the host's one port per process.
std::unique_ptr<bridge::KeyPort>& Port() {
  static std::unique_ptr<bridge::KeyPort> port;
  return port;
}

bridge::KeyPort& CurrentPort() {
  std::unique_ptr<bridge::KeyPort>& port = Port();
  if (!port) {
    const platform::SystemBinding& system = platform::BoundSystem();
    port = std::make_unique<bridge::KeyPort>(device::KeyContext{system.bus, system.lock},
                                             system.code_page);
  }
  return *port;
}

// A copy of `text` in memory the caller frees with nptarvik6_free; null when
// there is no memory for it.
char* CopyOut(std::string_view text) {
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

}  // namespace

extern "C" {

// Replaces the virtual bus with the devices `text` describes (the setup
// language of virtualkey/virtual_setup.h) and starts a new key object, as a
// new host process would. Returns null when applied, else the mistake, to be
// freed with nptarvik6_free.
EMSCRIPTEN_KEEPALIVE char* nptarvik6_setup(const char* text, size_t length) {
  try {
    std::string error;
    if (!virtualkey::ApplySetup(std::string_view(text, length), virtualkey::BoundVirtualBus(),
                                error)) {
      return CopyOut(error.empty() ? std::string_view("setup refused") : error);
    }
    Port().reset();
    CurrentPort();
    return nullptr;
  } catch (const std::bad_alloc&) {
    return CopyOut("out of memory");
  }
}

// The answer messages to one message of `length` bytes, each as the host
// frames it, one after another, each followed by a line feed (an answer's
// JSON text never holds one). Null only when memory ran out. The message is
// wiped in place, as its password and key texts are once answered; the
// caller frees the result with nptarvik6_free.
EMSCRIPTEN_KEEPALIVE char* nptarvik6_answer(char* message, size_t length) {
  try {
    std::string body(message, length);
    codec::SecureWipeBytes(message, length);
    std::vector<std::string> answers = CurrentPort().AnswerMessage(body);
    codec::SecureWipeAndClear(body);
    std::string joined;
    size_t size = 0;
    for (const std::string& answer : answers) size += answer.size() + 1;
    // One area for all of it: a string that grows would free unwiped pieces
    // of the answers, which carry decrypted texts and read memory.
    joined.reserve(size);
    for (std::string& answer : answers) {
      joined += answer;
      joined += '\n';
      codec::SecureWipeAndClear(answer);
    }
    char* copy = CopyOut(joined);
    codec::SecureWipeAndClear(joined);
    return copy;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Wipes and frees a text this module handed out.
EMSCRIPTEN_KEEPALIVE void nptarvik6_free(char* text) {
  if (text == nullptr) return;
  codec::SecureWipeBytes(text, std::strlen(text));
  std::free(text);
}

}  // extern "C"
