// A stand-in for setupapi.dll under Wine: the device list of the HID
// interface class with the calls the product makes on it, listing the devices
// that the stand-in hid.dll serves. Each call checks its arguments as
// Windows does (sizes, flags, the class), so a product call that Windows would
// refuse fails here too.
#include <windows.h>
// windows.h first: setupapi.h builds on its types. _SETUPAPI_ declares the
// functions without dllimport, since this DLL defines them.
#define _SETUPAPI_
#include <setupapi.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/win32/standin/standin_control.h"

extern "C" int nptarvik6_standin_list(StandInInterface* members, int capacity,
                                      int* ends_on_success);

namespace {

constexpr GUID kHidClass = {
    0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
constexpr int kMostMembers = 64;

// A snapshot of the devices present when the list was made, as Windows gives.
struct DeviceList {
  std::vector<StandInInterface> members;
  bool ends_on_success = false;
};

std::mutex lists_mutex;
std::map<const void*, std::unique_ptr<DeviceList>> lists;

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Calls that Windows would refuse for their arguments: the product makes none.
std::atomic<int> refused_calls{0};

BOOL Refuse(DWORD error) {
  ++refused_calls;
  return Fail(error);
}

// Runs `action` on the list behind `handle`; ERROR_INVALID_HANDLE without one.
template <typename Action>
BOOL WithList(HDEVINFO handle, Action action) {
  std::lock_guard lock(lists_mutex);
  const auto found = lists.find(handle);
  if (found == lists.end()) return Refuse(ERROR_INVALID_HANDLE);
  return action(*found->second);
}

}  // namespace

extern "C" {

int nptarvik6_standin_refused_calls() { return refused_calls.exchange(0); }

int nptarvik6_standin_open_lists() {
  std::lock_guard lock(lists_mutex);
  return static_cast<int>(lists.size());
}

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* class_guid, PCSTR enumerator, HWND parent,
                                     DWORD flags) {
  // The product asks for the present interfaces of the HID class only.
  if (class_guid == nullptr || std::memcmp(class_guid, &kHidClass, sizeof(GUID)) != 0 ||
      enumerator != nullptr || parent != nullptr ||
      flags != (DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)) {
    Refuse(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto list = std::make_unique<DeviceList>();
  list->members.resize(kMostMembers);
  int ends_on_success = 0;
  const int count = nptarvik6_standin_list(list->members.data(), kMostMembers, &ends_on_success);
  if (count < 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  list->members.resize(static_cast<size_t>(count));
  list->ends_on_success = ends_on_success != 0;
  HDEVINFO handle = list.get();
  std::lock_guard lock(lists_mutex);
  lists.emplace(handle, std::move(list));
  return handle;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO handle) {
  std::lock_guard lock(lists_mutex);
  return lists.erase(handle) == 1 ? TRUE : Refuse(ERROR_INVALID_HANDLE);
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO handle, PSP_DEVINFO_DATA device,
                                        const GUID* class_guid, DWORD member,
                                        PSP_DEVICE_INTERFACE_DATA data) {
  return WithList(handle, [&](DeviceList& list) {
    if (device != nullptr || class_guid == nullptr ||
        std::memcmp(class_guid, &kHidClass, sizeof(GUID)) != 0 || data == nullptr) {
      return Refuse(ERROR_INVALID_PARAMETER);
    }
    if (data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return Refuse(ERROR_INVALID_USER_BUFFER);
    if (member >= list.members.size()) {
      if (!list.ends_on_success) return Fail(ERROR_NO_MORE_ITEMS);
      SetLastError(ERROR_NO_MORE_ITEMS);
      return TRUE;
    }
    data->InterfaceClassGuid = kHidClass;
    data->Flags = SPINT_ACTIVE;
    data->Reserved = member + 1;  // 0 marks data this list never filled
    return TRUE;
  });
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO handle, PSP_DEVICE_INTERFACE_DATA data,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail,
                                             DWORD detail_size, PDWORD required_size,
                                             PSP_DEVINFO_DATA device) {
  return WithList(handle, [&](DeviceList& list) {
    if (data == nullptr || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) ||
        data->Reserved == 0 || data->Reserved > list.members.size() || device != nullptr) {
      return Refuse(ERROR_INVALID_PARAMETER);
    }
    const StandInInterface& member = list.members[data->Reserved - 1];
    if (member.detail_fails) return Fail(ERROR_NOT_FOUND);
    const DWORD needed = static_cast<DWORD>(
        offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + std::strlen(member.path) + 1);
    if (detail == nullptr) {
      if (detail_size != 0) return Refuse(ERROR_INVALID_USER_BUFFER);
      if (required_size != nullptr) *required_size = needed;
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
      return Refuse(ERROR_INVALID_USER_BUFFER);
    }
    if (required_size != nullptr) *required_size = needed;
    if (detail_size < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(detail->DevicePath, member.path, std::strlen(member.path) + 1);
    return TRUE;
  });
}

}  // extern "C"
