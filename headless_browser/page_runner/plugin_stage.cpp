/*
 * Finds the plug-in, copies it alone into the staging folder and loads that copy with dlopen, so
 * the engine later opens the same file and gets this already loaded module. When a setup is given,
 * the copy's exported configure function receives it before the engine runs.
 */
#include "headless_browser/page_runner/plugin_stage.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace nptarvik6::page_runner {

std::string DefaultPluginPath() {
  std::error_code failure;
  // /proc/self/exe names the running executable, so the default sits beside the runner. If that
  // link cannot be read, the bare file name is used, which is resolved against the working
  // directory.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failure);
  if (failure) return "nptarvik6-virtual.so";
  return (self.parent_path() / "nptarvik6-virtual.so").string();
}

bool PluginStage::Prepare(const std::string& plugin, const std::string& folder,
                          const std::optional<std::string>& setup, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code failure;
  if (!fs::is_regular_file(plugin, failure)) {
    error = "no plug-in at " + plugin + " (build the nptarvik6-virtual target, or use --plugin)";
    return false;
  }
  const fs::path copy = fs::path(folder) / fs::path(plugin).filename();
  // Any earlier copy of the same name is overwritten.
  if (!fs::copy_file(plugin, copy, fs::copy_options::overwrite_existing, failure)) {
    error = "cannot copy " + plugin + " to " + copy.string() + ": " + failure.message();
    return false;
  }
  copy_path_ = copy.string();

  // RTLD_NOW resolves every symbol here, so a plug-in with unresolved symbols fails now with
  // dlerror's text rather than inside the engine.
  handle_ = dlopen(copy_path_.c_str(), RTLD_NOW);
  if (handle_ == nullptr) {
    const char* reason = dlerror();
    error = std::string("cannot load the plug-in: ") + (reason != nullptr ? reason : plugin);
    return false;
  }
  // With no setup, the plug-in keeps its own default devices and its configure function is never
  // looked up.
  if (!setup) return true;

  using Configure = int (*)(const char*);
  const auto configure = reinterpret_cast<Configure>(dlsym(handle_, "nptarvik6_virtual_configure"));
  if (configure == nullptr) {
    error = plugin + " has no nptarvik6_virtual_configure, so --keys and --setup cannot be used";
    return false;
  }
  // Any nonzero return counts as refusal, and the whole setup text is quoted back to the user.
  if (configure(setup->c_str()) != 0) {
    error = "the plug-in refused the setup \"" + *setup + "\"";
    return false;
  }
  return true;
}

}  // namespace nptarvik6::page_runner
