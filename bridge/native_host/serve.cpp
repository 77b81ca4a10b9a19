#include "bridge/native_host/serve.h"

#include <string>
#include <vector>

#include "bridge/native_host/message_framing.h"
#include "codec/secure_wipe.h"
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <clocale>
#include <csignal>
#endif

namespace nptarvik6::bridge {

bool CalledByOurExtension(int argc, const char* const* argv) {
  if (argc >= 2 && argv[1] == kChromiumOrigin) return true;
  return argc >= 3 && argv[2] == kFirefoxExtensionId;
}

int Serve(std::FILE* in, std::FILE* out, KeyPort& port) {
  std::string body;
  for (;;) {
    uint32_t length = 0;
    std::vector<std::string> answers;
    switch (ReadMessage(in, body, length)) {
      case ReadOutcome::kEnd:
        return 0;
      case ReadOutcome::kMessage:
        answers = port.AnswerMessage(body);
        break;
      case ReadOutcome::kTooLong:
        answers.push_back(ErrorAnswer("a message of " + std::to_string(length) +
                                          " bytes is over the limit of " +
                                          std::to_string(kMaxIncomingMessage),
                                      body));
        break;
      case ReadOutcome::kShortLength:
        WriteMessage(out, ErrorAnswer("the input ended inside a message's length"));
        return 1;
      case ReadOutcome::kTruncated:
        codec::SecureWipe(std::span<char>(body));
        WriteMessage(out, ErrorAnswer("the input ended inside a message of " +
                                      std::to_string(length) + " bytes"));
        return 1;
    }
    for (const std::string& answer : answers) {
      if (!WriteMessage(out, answer)) return 1;
    }
  }
}

int RunHost(int argc, const char* const* argv, KeyPort& port) {
#if defined(_WIN32)
  // Text mode would turn the length's bytes 0x0A into 0x0D 0x0A.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#else
  // The browser may close our output before an answer; the failed write then
  // ends the port with status 1 instead of the signal killing the host.
  std::signal(SIGPIPE, SIG_IGN);
  // The code page follows LC_CTYPE, as the plug-in's does in a browser that
  // set its locale from the user's; a program starts in "C" until it asks.
  std::setlocale(LC_CTYPE, "");
#endif
  if (!CalledByOurExtension(argc, argv)) {
    std::fprintf(stderr,
                 "nptarvik6-bridge: refusing a caller that is not the nptarvik6 extension "
                 "(arguments: %s %s)\n",
                 argc >= 2 ? argv[1] : "(none)", argc >= 3 ? argv[2] : "");
    WriteMessage(stdout, ErrorAnswer("the host serves only the nptarvik6 extension"));
    return 1;
  }
  return Serve(stdin, stdout, port);
}

}  // namespace nptarvik6::bridge
