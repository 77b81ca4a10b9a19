// A stand-in for hid.dll under Wine: the calls the product makes on a HID
// interface (attributes, preparsed data and capabilities, feature reports),
// served by the virtual bus. A handle from CreateFileA is matched to its
// device by the identity of the file behind it: each openable device has an
// empty file in the Wine prefix's dosdevices folder, named as its interface
// path, which is where Wine looks for "\\?\NAME".
#include <windows.h>
// windows.h first: hidsdi.h builds on its types.
extern "C" {
#include <hidsdi.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/standin/standin_control.h"
#include "virtualkey/virtual_bus.h"
#include "virtualkey/virtual_setup.h"

namespace {

using nptarvik6::virtualkey::VirtualBus;

constexpr GUID kHidClass = {
    0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
constexpr char kHidClassText[] = "{4d1e55b2-f16f-11cf-88cb-001111000030}";
constexpr size_t kLongPathLength = 300;

struct FileIdentity {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  auto operator<=>(const FileIdentity&) const = default;
};

bool IdentityOf(HANDLE file, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return false;
  identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

struct Member {
  std::string path;
  bool detail_fails = false;
  std::string file;  // its dosdevices entry; empty for an unopenable device
  FileIdentity identity;
  std::unique_ptr<nptarvik6::platform::HidDevice> device;
};

// A block of preparsed data names the file it was read for.
struct PreparsedBlock {
  FileIdentity identity;
};

class World {
 public:
  ~World() { RemoveFiles(); }

  int Setup(const char* description, std::string& error) {
    std::lock_guard lock(mutex_);
    RemoveFiles();
    members_.clear();
    list_fails_ = false;
    ends_on_success_ = false;

    std::string bus_setup;
    std::set<size_t> detail_fails, long_paths;
    std::string text(description == nullptr ? "" : description);
    std::replace(text.begin(), text.end(), ';', '\n');
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string word;
      words >> word;
      size_t device = 0;
      if (word == "list-fails") {
        list_fails_ = true;
      } else if (word == "ends-on-success") {
        ends_on_success_ = true;
      } else if (word == "detail-fails" && words >> device) {
        detail_fails.insert(device);
      } else if (word == "long-path" && words >> device) {
        long_paths.insert(device);
      } else {
        bus_setup += line + "\n";
      }
    }
    if (!nptarvik6::virtualkey::ApplySetup(bus_setup, bus_, error)) return -1;

    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr || *prefix == '\0') {
      error = "WINEPREFIX is not set: the stand-in runs under Wine only";
      return -1;
    }
    ++generation_;
    for (size_t index = 0; index < bus_.device_count(); ++index) {
      Member member;
      member.detail_fails = detail_fails.count(index) != 0;
      member.device = bus_.Open(bus_.Path(index));
      nptarvik6::platform::HidAttributes attributes;
      if (member.device && !member.device->GetAttributes(attributes)) member.device.reset();
      char instance[96];
      std::snprintf(instance, sizeof(instance), "standin&%lx&%x&%04zx",
                    static_cast<unsigned long>(GetCurrentProcessId()), generation_, index);
      std::string name = std::string("hid#vid_") + Hex4(attributes.vendor_id) + "&pid_" +
                         Hex4(attributes.product_id) + "#" + instance;
      if (long_paths.count(index) != 0) {
        const size_t fixed = 4 + name.size() + 1 + sizeof(kHidClassText) - 1;
        name += std::string(kLongPathLength - fixed, '0');
      }
      name += std::string("#") + kHidClassText;
      member.path = "\\\\?\\" + name;
      // A long path is never opened: no system takes a name that long.
      if (member.device && long_paths.count(index) == 0) {
        member.file = std::string("Z:") + prefix + "/dosdevices/" + name;
        if (!CreateEntry(member, error)) {
          members_.push_back(std::move(member));
          RemoveFiles();
          return -1;
        }
      }
      members_.push_back(std::move(member));
    }
    return 0;
  }

  int List(StandInInterface* out, int capacity, int* ends_on_success) {
    std::lock_guard lock(mutex_);
    if (ends_on_success != nullptr) *ends_on_success = ends_on_success_ ? 1 : 0;
    if (list_fails_) return -1;
    const int count = std::min<int>(capacity, static_cast<int>(members_.size()));
    for (int i = 0; i < count; ++i) {
      StandInInterface& copy = out[i];
      std::memset(&copy, 0, sizeof(copy));
      std::strncpy(copy.path, members_[i].path.c_str(), sizeof(copy.path) - 1);
      copy.detail_fails = members_[i].detail_fails ? 1 : 0;
    }
    return count;
  }

  // Runs `action` on the device behind `file`; false when there is none.
  template <typename Action>
  bool WithDevice(HANDLE file, Action action) {
    FileIdentity identity;
    return IdentityOf(file, identity) && WithDevice(identity, action);
  }

  template <typename Action>
  bool WithDevice(const FileIdentity& identity, Action action) {
    std::lock_guard lock(mutex_);
    for (Member& member : members_) {
      if (member.device && !member.file.empty() && member.identity == identity) {
        return action(*member.device);
      }
    }
    return false;
  }

  bool Identify(HANDLE file, FileIdentity& identity) {
    return IdentityOf(file, identity) && WithDevice(identity, [](auto&) { return true; });
  }

  // An entry that a handle still holds cannot be deleted yet (the product
  // opens without FILE_SHARE_DELETE); it no longer names a device, and goes
  // at a later setup or when the process ends.
  void RemoveFiles() {
    for (Member& member : members_) {
      if (!member.file.empty()) held_files_.push_back(std::move(member.file));
      member.file.clear();
    }
    std::erase_if(held_files_, [](const std::string& file) {
      return DeleteFileA(file.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
    });
  }

 private:
  static std::string Hex4(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof(text), "%04x", value);
    return text;
  }

  static bool CreateEntry(Member& member, std::string& error) {
    HANDLE file = CreateFileA(member.file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      error = "cannot create " + member.file + ": error " + std::to_string(GetLastError());
      member.file.clear();
      return false;
    }
    const bool identified = IdentityOf(file, member.identity);
    CloseHandle(file);
    if (!identified) error = "cannot identify " + member.file;
    return identified;
  }

  std::mutex mutex_;
  VirtualBus bus_;
  std::vector<Member> members_;
  std::vector<std::string> held_files_;
  bool list_fails_ = false;
  bool ends_on_success_ = false;
  unsigned generation_ = 0;
};

World& TheWorld() {
  static World world;
  return world;
}

// The blocks handed out, so that a block freed twice or never handed out is
// refused rather than freed, and a test can see that none is left behind.
std::mutex preparsed_mutex;
std::map<const void*, std::unique_ptr<PreparsedBlock>> preparsed_blocks;

}  // namespace

extern "C" {

int nptarvik6_standin_setup(const char* description, char* error, size_t error_size) {
  std::string reason;
  const int result = TheWorld().Setup(description, reason);
  if (error != nullptr && error_size > 0) {
    std::snprintf(error, error_size, "%s", reason.c_str());
  }
  return result;
}

int nptarvik6_standin_list(StandInInterface* members, int capacity, int* ends_on_success) {
  return TheWorld().List(members, capacity, ends_on_success);
}

int nptarvik6_standin_preparsed_blocks() {
  std::lock_guard lock(preparsed_mutex);
  return static_cast<int>(preparsed_blocks.size());
}

void NTAPI HidD_GetHidGuid(LPGUID guid) { *guid = kHidClass; }

BOOLEAN NTAPI HidD_GetAttributes(HANDLE file, PHIDD_ATTRIBUTES attributes) {
  if (attributes == nullptr) return FALSE;
  return TheWorld().WithDevice(file, [&](nptarvik6::platform::HidDevice& device) {
    nptarvik6::platform::HidAttributes read;
    if (!device.GetAttributes(read)) return false;
    attributes->Size = sizeof(HIDD_ATTRIBUTES);
    attributes->VendorID = read.vendor_id;
    attributes->ProductID = read.product_id;
    attributes->VersionNumber = 0x0100;
    return true;
  });
}

BOOLEAN NTAPI HidD_GetPreparsedData(HANDLE file, PHIDP_PREPARSED_DATA* data) {
  FileIdentity identity;
  if (data == nullptr || !TheWorld().Identify(file, identity)) return FALSE;
  auto block = std::make_unique<PreparsedBlock>(PreparsedBlock{identity});
  *data = reinterpret_cast<PHIDP_PREPARSED_DATA>(block.get());
  std::lock_guard lock(preparsed_mutex);
  preparsed_blocks.emplace(block.get(), std::move(block));
  return TRUE;
}

BOOLEAN NTAPI HidD_FreePreparsedData(PHIDP_PREPARSED_DATA data) {
  std::lock_guard lock(preparsed_mutex);
  return preparsed_blocks.erase(data) == 1 ? TRUE : FALSE;
}

NTSTATUS NTAPI HidP_GetCaps(PHIDP_PREPARSED_DATA data, PHIDP_CAPS caps) {
  if (caps == nullptr) return HIDP_STATUS_INVALID_PREPARSED_DATA;
  FileIdentity identity;
  {
    std::lock_guard lock(preparsed_mutex);
    const auto block = preparsed_blocks.find(data);
    if (block == preparsed_blocks.end()) return HIDP_STATUS_INVALID_PREPARSED_DATA;
    identity = block->second->identity;
  }
  size_t length = 0;
  if (!TheWorld().WithDevice(identity, [&](nptarvik6::platform::HidDevice& device) {
        length = device.FeatureReportLength();
        return length != 0;
      })) {
    return HIDP_STATUS_INVALID_PREPARSED_DATA;
  }
  std::memset(caps, 0, sizeof(*caps));
  caps->Usage = 1;
  caps->UsagePage = 0xFF00;
  caps->FeatureReportByteLength = static_cast<USHORT>(length);
  return HIDP_STATUS_SUCCESS;
}

BOOLEAN NTAPI HidD_SetFeature(HANDLE file, PVOID report, ULONG length) {
  if (report == nullptr || length == 0) return FALSE;
  return TheWorld().WithDevice(file, [&](nptarvik6::platform::HidDevice& device) {
    return device.SetFeature(std::span(static_cast<const uint8_t*>(report), length));
  });
}

BOOLEAN NTAPI HidD_GetFeature(HANDLE file, PVOID report, ULONG length) {
  if (report == nullptr || length == 0) return FALSE;
  return TheWorld().WithDevice(file, [&](nptarvik6::platform::HidDevice& device) {
    return device.GetFeature(std::span(static_cast<uint8_t*>(report), length));
  });
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // The dosdevices entries go with the process, however the test ends.
  if (reason == DLL_PROCESS_DETACH) TheWorld().RemoveFiles();
  return TRUE;
}

}  // extern "C"
