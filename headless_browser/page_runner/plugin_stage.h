// Puts the plug-in where the engine will find it, alone, and configures its
// virtual devices before the engine sees it.
#pragma once

#include <optional>
#include <string>

namespace nptarvik6::page_runner {

// nptarvik6-virtual.so in the runner's own folder.
std::string DefaultPluginPath();

class PluginStage {
 public:
  // Copies `plugin` as the only file of `folder` and loads that copy. With a
  // setup, hands it to the copy's nptarvik6_virtual_configure: the engine later
  // opens the same file and so gets this very module, devices and all.
  bool Prepare(const std::string& plugin, const std::string& folder,
               const std::optional<std::string>& setup, std::string& error);
  const std::string& copy_path() const { return copy_path_; }

 private:
  std::string copy_path_;
  // Never closed: unloading would drop the configured devices before the
  // engine opens the module.
  void* handle_ = nullptr;
};

}  // namespace nptarvik6::page_runner
