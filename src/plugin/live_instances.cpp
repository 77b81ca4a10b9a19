#include "plugin/live_instances.h"

#include <algorithm>
#include <vector>

namespace nptarvik6::plugin {
namespace {

// Few instances live at once; all hooks run on the browser's plug-in thread.
std::vector<NPP>& LiveInstances() {
  static std::vector<NPP> instances;
  return instances;
}

}  // namespace

void AddLiveInstance(NPP instance) { LiveInstances().push_back(instance); }

void RemoveLiveInstance(NPP instance) {
  auto& instances = LiveInstances();
  instances.erase(std::remove(instances.begin(), instances.end(), instance), instances.end());
}

bool IsLiveInstance(NPP instance) {
  const auto& instances = LiveInstances();
  return std::find(instances.begin(), instances.end(), instance) != instances.end();
}

}  // namespace nptarvik6::plugin
