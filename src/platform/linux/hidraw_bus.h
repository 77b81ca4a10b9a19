// The Linux HID bus: keys are hidraw nodes, driven with the hidraw ioctls.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/hid_bus.h"

namespace nptarvik6::platform {

class HidrawBus final : public HidBus {
 public:
  // Which nodes a path may name. A page can pass any text as a path, so the
  // product opens only character devices of the hidraw class: never a FIFO,
  // a watchdog, a tape or a regular file. Tests that serve virtual keys as
  // regular files (over FUSE) also accept regular files; the product never
  // asks for that.
  enum class Nodes { kHidrawDevicesOnly, kAlsoRegularFilesForTests };

  explicit HidrawBus(std::string device_folder = "/dev",
                     Nodes nodes = Nodes::kHidrawDevicesOnly) noexcept;

  // Lists the folder's hidraw<N> nodes in numeric order (hidraw2 before
  // hidraw10); each is opened and asked for its vendor and product.
  bool FindKeyPath(int32_t index, KeyPath& path) override;

  // Opens a node that passes the node check, for reading and writing; never
  // creates anything and never follows a symlink.
  std::unique_ptr<HidDevice> Open(std::string_view path) override;

 private:
  std::string device_folder_;
  Nodes nodes_;
};

}  // namespace nptarvik6::platform
