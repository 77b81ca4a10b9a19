/*
 * Fills a KeyPath from text, clearing it first so a refused text leaves an empty, terminated path.
 */
#include "platform/hid_bus.h"

#include <algorithm>

namespace nptarvik6::platform {

bool StorePath(std::string_view text, KeyPath& path) {
  path.fill('\0');
  if (text.size() >= path.size() || text.find('\0') != std::string_view::npos) return false;
  std::copy(text.begin(), text.end(), path.begin());
  return true;
}

}  // namespace nptarvik6::platform
