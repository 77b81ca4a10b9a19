#include "platform/win32/setupapi_hid_bus.h"

// windows.h first, since the other Windows headers build on its types;
// hidsdi.h brings in hidpi.h after the usage types it needs. Neither declares
// its functions with C linkage, as the hid import library names them.
// clang-format off
#include <windows.h>
#include <setupapi.h>
extern "C" {
#include <hidsdi.h>
}
// clang-format on

#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "platform/ascii_text.h"

namespace nptarvik6::platform {
namespace {

// Subkey names of registered HID interfaces read "##?#HID#VID_...#...#{guid}":
// the interface path with its first four characters replaced.
constexpr std::string_view kKeyNamePattern = "HID#Vid_3689&Pid_3689";
constexpr size_t kReplacedPrefixLength = 4;
constexpr std::string_view kInterfacePathPrefix = "\\\\?\\";
constexpr std::string_view kHidInterfacePathPrefix = "\\\\?\\hid#";
// The registry route serves indices 0 to 254 only, as it always has.
constexpr int32_t kLastRegistryIndex = 254;
// The first subkey may have a name of up to 259 characters, every later one
// only up to 199: a longer name ends the search.
constexpr DWORD kSubkeyNameSize = 260;
constexpr DWORD kLaterSubkeyNameSize = 200;

bool IsHidInterfacePath(std::string_view path) {
  return path.size() >= kHidInterfacePathPrefix.size() &&
         EqualsIgnoringAsciiCase(path.substr(0, kHidInterfacePathPrefix.size()),
                                 kHidInterfacePathPrefix);
}

// Each closes what it holds when it goes out of scope, so no exit path of a
// search or an exchange leaks a handle, a list or a registry key.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) noexcept : handle_(handle) {}
  ~FileHandle() {
    if (valid()) CloseHandle(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;
};

class DeviceInfoList {
 public:
  explicit DeviceInfoList(HDEVINFO list) noexcept : list_(list) {}
  ~DeviceInfoList() {
    if (valid()) SetupDiDestroyDeviceInfoList(list_);
  }
  DeviceInfoList(const DeviceInfoList&) = delete;
  DeviceInfoList& operator=(const DeviceInfoList&) = delete;

  bool valid() const { return list_ != INVALID_HANDLE_VALUE; }
  HDEVINFO get() const { return list_; }

 private:
  HDEVINFO list_;
};

class RegistryKey {
 public:
  explicit RegistryKey(HKEY key) noexcept : key_(key) {}
  ~RegistryKey() { RegCloseKey(key_); }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  HKEY get() const { return key_; }

 private:
  HKEY key_;
};

class PreparsedData {
 public:
  explicit PreparsedData(PHIDP_PREPARSED_DATA data) noexcept : data_(data) {}
  ~PreparsedData() { HidD_FreePreparsedData(data_); }
  PreparsedData(const PreparsedData&) = delete;
  PreparsedData& operator=(const PreparsedData&) = delete;

  PHIDP_PREPARSED_DATA get() const { return data_; }

 private:
  PHIDP_PREPARSED_DATA data_;
};

struct FreeBlock {
  void operator()(void* block) const { std::free(block); }
};
using DetailBlock = std::unique_ptr<SP_DEVICE_INTERFACE_DETAIL_DATA_A, FreeBlock>;

bool HasKeyAttributes(HANDLE device) {
  HIDD_ATTRIBUTES attributes{};
  attributes.Size = sizeof(attributes);
  return HidD_GetAttributes(device, &attributes) && attributes.VendorID == kKeyVendorId &&
         attributes.ProductID == kKeyProductId;
}

class HidInterface final : public HidDevice {
 public:
  explicit HidInterface(HANDLE handle) noexcept : handle_(handle) {}

  bool GetAttributes(HidAttributes& attributes) override {
    HIDD_ATTRIBUTES read{};
    read.Size = sizeof(read);
    if (!HidD_GetAttributes(handle_.get(), &read)) return false;
    attributes.vendor_id = read.VendorID;
    attributes.product_id = read.ProductID;
    return true;
  }

  // Asked of the driver every time, never cached: the device behind a handle
  // may describe other reports after it re-enumerates.
  size_t FeatureReportLength() override {
    PHIDP_PREPARSED_DATA data = nullptr;
    if (!HidD_GetPreparsedData(handle_.get(), &data)) return 0;
    const PreparsedData preparsed(data);
    HIDP_CAPS caps{};
    if (HidP_GetCaps(preparsed.get(), &caps) != HIDP_STATUS_SUCCESS) return 0;
    return caps.FeatureReportByteLength;
  }

  bool SetFeature(std::span<const uint8_t> report) override {
    if (report.empty() || report.size() > std::numeric_limits<ULONG>::max()) return false;
    // The driver only reads the buffer of this request.
    auto* data = const_cast<uint8_t*>(report.data());
    return HidD_SetFeature(handle_.get(), data, static_cast<ULONG>(report.size()));
  }

  bool GetFeature(std::span<uint8_t> report) override {
    if (report.empty() || report.size() > std::numeric_limits<ULONG>::max()) return false;
    return HidD_GetFeature(handle_.get(), report.data(), static_cast<ULONG>(report.size()));
  }

 private:
  FileHandle handle_;
};

}  // namespace

SetupApiHidBus::SetupApiHidBus(RegistryRoot root, std::string device_classes_key,
                               Routes routes) noexcept
    : registry_root_(root), device_classes_key_(std::move(device_classes_key)), routes_(routes) {}

bool SetupApiHidBus::FindKeyPath(int32_t index, KeyPath& path) {
  if (index < 0) return false;
  if (routes_ == Routes::kRegistryOnlyForTests) return FindInRegistry(index, path);
  return FindInDeviceList(index, path);
}

bool SetupApiHidBus::FindInDeviceList(int32_t index, KeyPath& path) const {
  GUID hid_guid;
  HidD_GetHidGuid(&hid_guid);
  const DeviceInfoList list(
      SetupDiGetClassDevsA(&hid_guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
  if (!list.valid()) return FindInRegistry(index, path);

  int32_t seen = 0;
  for (DWORD member = 0;; ++member) {
    SP_DEVICE_INTERFACE_DATA interface_data{};
    interface_data.cbSize = sizeof(interface_data);
    // The end of the list may be reported by a call that succeeds; an error
    // left over from an earlier call must not pass for it.
    SetLastError(ERROR_SUCCESS);
    if (!SetupDiEnumDeviceInterfaces(list.get(), nullptr, &hid_guid, member, &interface_data) ||
        GetLastError() == ERROR_NO_MORE_ITEMS) {
      return false;
    }

    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailA(list.get(), &interface_data, nullptr, 0, &required, nullptr);
    // Never smaller than the fixed part, whose cbSize is written below.
    const DWORD block_size = required > sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)
                                 ? required
                                 : static_cast<DWORD>(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));
    const DetailBlock detail(
        static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(std::malloc(block_size)));
    if (!detail) return false;
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(list.get(), &interface_data, detail.get(), block_size,
                                          nullptr, nullptr)) {
      return false;
    }

    const size_t path_room = block_size - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    const size_t path_length = strnlen(detail->DevicePath, path_room);
    KeyPath candidate;
    if (path_length == path_room ||
        !StorePath(std::string_view(detail->DevicePath, path_length), candidate)) {
      continue;
    }
    // Access 0: attribute queries need no read or write access, so devices
    // that others hold open exclusively are still seen.
    const FileHandle probe(CreateFileA(candidate.data(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr));
    if (!probe.valid() || !HasKeyAttributes(probe.get())) continue;
    if (seen == index) {
      path = candidate;
      return true;
    }
    ++seen;
  }
}

bool SetupApiHidBus::FindInRegistry(int32_t index, KeyPath& path) const {
  HKEY opened = nullptr;
  if (RegOpenKeyExA(
          registry_root_ == RegistryRoot::kLocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
          device_classes_key_.empty() ? kDeviceClassesKey : device_classes_key_.c_str(), 0,
          KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, &opened) != ERROR_SUCCESS) {
    return false;
  }
  const RegistryKey key(opened);
  if (index > kLastRegistryIndex) return false;
  path.fill('\0');

  std::array<char, kSubkeyNameSize> name{};
  DWORD offered = kSubkeyNameSize;
  int32_t seen = 0;
  for (DWORD subkey = 0;; ++subkey) {
    DWORD length = offered;
    FILETIME last_write;
    if (RegEnumKeyExA(key.get(), subkey, name.data(), &length, nullptr, nullptr, nullptr,
                      &last_write) != ERROR_SUCCESS) {
      return false;
    }
    offered = kLaterSubkeyNameSize;
    const std::string_view subkey_name(name.data(), strnlen(name.data(), length));
    if (subkey_name.size() < kReplacedPrefixLength + kKeyNamePattern.size() ||
        !EqualsIgnoringAsciiCase(subkey_name.substr(kReplacedPrefixLength, kKeyNamePattern.size()),
                                 kKeyNamePattern)) {
      continue;
    }
    std::array<char, kInterfacePathPrefix.size() + kSubkeyNameSize> text{};
    std::memcpy(text.data(), kInterfacePathPrefix.data(), kInterfacePathPrefix.size());
    const std::string_view interface_part = subkey_name.substr(kReplacedPrefixLength);
    std::memcpy(text.data() + kInterfacePathPrefix.size(), interface_part.data(),
                interface_part.size());
    KeyPath candidate;
    if (!StorePath(
            std::string_view(text.data(), kInterfacePathPrefix.size() + interface_part.size()),
            candidate)) {
      continue;
    }
    if (seen == index) {
      path = candidate;
      return true;
    }
    ++seen;
  }
}

std::unique_ptr<HidDevice> SetupApiHidBus::Open(std::string_view path) {
  // Also keeps texts with a zero byte out: they would name another file.
  KeyPath terminated;
  if (!StorePath(path, terminated) || !IsHidInterfacePath(path)) return nullptr;
  FileHandle handle(CreateFileA(terminated.data(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) return nullptr;
  auto device = std::unique_ptr<HidDevice>(new (std::nothrow) HidInterface(handle.get()));
  if (device) handle.release();
  return device;
}

}  // namespace nptarvik6::platform
