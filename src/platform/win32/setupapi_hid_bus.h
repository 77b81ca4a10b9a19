// The Windows HID bus: keys are HID device interfaces, found through SetupAPI
// (or, where SetupAPI cannot list devices, through the registry) and driven
// with the feature report calls of hid.dll.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/hid_bus.h"

namespace nptarvik6::platform {

class SetupApiHidBus final : public HidBus {
 public:
  // Where the registry route reads the interfaces Windows registered for the
  // HID interface class. Tests point it at a copy of their own, since they may
  // not write to the machine's part of the registry.
  enum class RegistryRoot { kLocalMachine, kCurrentUser };
  static constexpr char kDeviceClassesKey[] =
      "SYSTEM\\ControlSet001\\Control\\DeviceClasses\\{4d1e55b2-f16f-11cf-88cb-001111000030}";

  // The registry route serves only when SetupAPI cannot create the device
  // list. Tests take it always, since a test system lists no key there.
  enum class Routes { kDeviceListThenRegistry, kRegistryOnlyForTests };

  // The product's bus: the device list, then HKEY_LOCAL_MACHINE's
  // kDeviceClassesKey.
  SetupApiHidBus() noexcept = default;
  SetupApiHidBus(RegistryRoot root, std::string device_classes_key, Routes routes) noexcept;

  // The device-list route opens every present HID interface for attribute
  // queries only; an interface that cannot be opened or queried takes no
  // index, and a member whose details cannot be fetched ends the search. The
  // registry route matches subkey names alone, so its paths may name keys that
  // are not plugged in, and it serves indices 0 to 254 only.
  bool FindKeyPath(int32_t index, KeyPath& path) override;

  // Opens only HID interface paths ("\\?\hid#...", in any letter case): a page
  // may pass any text as a path, and must never make us open a file, a pipe or
  // another kind of device.
  std::unique_ptr<HidDevice> Open(std::string_view path) override;

 private:
  bool FindInDeviceList(int32_t index, KeyPath& path) const;
  bool FindInRegistry(int32_t index, KeyPath& path) const;

  RegistryRoot registry_root_ = RegistryRoot::kLocalMachine;
  std::string device_classes_key_;  // empty: kDeviceClassesKey
  Routes routes_ = Routes::kDeviceListThenRegistry;
};

}  // namespace nptarvik6::platform
