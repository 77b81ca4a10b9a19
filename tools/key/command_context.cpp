/*
 * Turns a request's key selection into a path. With --key it searches the attached keys by index
 * and passes on any failing status; otherwise --path is used as given.
 */
#include "command_context.h"

namespace nptarvik6::keytool {

Status SelectPath(const CommandContext& context, const Request& request, std::string& path) {
  if (request.key_index) {
    platform::KeyPath found{};
    const Status status = device::FindPort(context.key(), *request.key_index, found);
    if (status != kStatusOk) return status;
    path = platform::PathText(found);
    return kStatusOk;
  }
  path = request.path;
  return kStatusOk;
}

}  // namespace nptarvik6::keytool
