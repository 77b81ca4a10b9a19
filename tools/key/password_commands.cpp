// set-read-password and set-write-password: changes that can lock the owner
// out, so they ask first on a terminal.
#include <iostream>
#include <string>
#include <string_view>

#include "commands.h"
#include "device/key_operations.h"
#include "output.h"
#include "password.h"

#ifdef _WIN32
#include <io.h>
// Tests whether a file descriptor is a terminal; Confirm uses it on descriptor 0, standard input.
#define NPTARVIK6_IS_TERMINAL(fd) (_isatty(fd) != 0)
#else
#include <unistd.h>
#define NPTARVIK6_IS_TERMINAL(fd) (isatty(fd) != 0)
#endif

namespace nptarvik6::keytool {

namespace {

// Asks on a terminal before a change that can lock the owner out.
bool Confirm(const Request& request, std::string_view what) {
  // With --yes, or when standard input is not a terminal, the change goes ahead without a prompt,
  // so scripts and pipes never block here.
  if (request.yes || !NPTARVIK6_IS_TERMINAL(0)) return true;
  std::cerr << "Change the key's " << what
            << "? A forgotten write password cannot be recovered. Type yes to go on: ";
  std::string answer;
  std::getline(std::cin, answer);
  // Only the exact word "yes" agrees; anything else, including end of input, declines.
  return answer == "yes";
}

}  // namespace

// All four halves are taken before asking, so a wrong count is a usage error with no prompt. The
// first two are the current write password and the last two the new one.
int SetPassword(const CommandContext& context, Request& request, bool write,
                const std::string& usage) {
  const std::string_view what = write ? "write password" : "read password";
  const std::string command = write ? "set-write-password" : "set-read-password";
  SecretHalves halves;
  std::string why;
  if (!TakeHalves(request.passwords, request.password_stdin,
                  {kPasswordVariable, kNewPasswordVariable}, 4,
                  "WRITE1 WRITE2 NEW1 NEW2, --password-stdin with the four on one line, or "
                  "NPTARVIK6_PASSWORD=\"WRITE1 WRITE2\" with "
                  "NPTARVIK6_NEW_PASSWORD=\"NEW1 NEW2\"",
                  halves, why)) {
    return UsageError(context.json, why, usage);
  }
  if (!Confirm(request, what)) {
    std::cerr << "nptarvik6-key: nothing changed\n";
    // A declined change exits with kExitFailed, not the usage code.
    return kExitFailed;
  }
  std::string path;
  Status status = SelectPath(context, request, path);
  if (status == kStatusOk) {
    // `write` picks one of the two operations; both take the halves in the same order.
    status = (write ? device::SetWritePassword : device::SetReadPassword)(
        context.key(), halves.halves[0], halves.halves[1], halves.halves[2], halves.halves[3],
        path);
  }
  if (status != kStatusOk) return Fail(context, command, status);
  Print(context, Json{{"ok", true}}, std::string(what) + " changed\n");
  return 0;
}

}  // namespace nptarvik6::keytool
