// The host's life: answer each message of the port in turn until the browser
// closes it, and make sure the caller is our own extension.
#pragma once

#include <cstdio>
#include <string_view>

#include "bridge/native_host/key_port.h"

namespace nptarvik6::bridge {

// The extension's identities, fixed by its manifest: Chromium's ID comes from
// the manifest's "key", Firefox's from browser_specific_settings.gecko.id.
inline constexpr std::string_view kChromiumOrigin =
    "chrome-extension://onpnkfaahhkfllcgoehfklgdacneglkc/";
inline constexpr std::string_view kFirefoxExtensionId = "nptarvik6-bridge@nptarvik6.invalid";

// Chromium passes the caller's origin as the first argument; Firefox passes
// the host manifest's path and then the caller's extension ID. True when
// either names our extension.
bool CalledByOurExtension(int argc, const char* const* argv);

// Answers messages from `in` on `out` until `in` ends. Returns 0 when the
// port closed between messages, 1 when the input ended inside a message or
// the output failed.
int Serve(std::FILE* in, std::FILE* out, KeyPort& port);

// main() of both hosts around a port: checks the caller, puts the standard
// streams in binary mode (on POSIX systems: ignores SIGPIPE, so a closed
// output is a failed write, and takes LC_CTYPE from the environment, so texts
// are converted with the user's code page) and serves them.
int RunHost(int argc, const char* const* argv, KeyPort& port);

}  // namespace nptarvik6::bridge
