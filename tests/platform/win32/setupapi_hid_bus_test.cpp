// The Windows bus: the registry route of discovery, against a copy of the
// DeviceClasses key in the current user's part of the registry, and what a
// page can make the bus open: nothing but a HID interface path.
#include "platform/win32/setupapi_hid_bus.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device/key_commands.h"
#include "platform/key_bus_cases.h"

namespace nptarvik6::platform {
namespace {

using RegistryRoot = SetupApiHidBus::RegistryRoot;
using Routes = SetupApiHidBus::Routes;

constexpr char kHidClassGuid[] = "{4d1e55b2-f16f-11cf-88cb-001111000030}";

std::string Unique(const char* what) {
  return std::string("nptarvik6-test-") + what + "-" + std::to_string(GetCurrentProcessId());
}

using key_bus_cases::AllPaths;

class RegistryRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    const LSTATUS deleted = RegDeleteTreeA(HKEY_CURRENT_USER, root_.c_str());
    ASSERT_TRUE(deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND) << deleted;
  }
  void TearDown() override { RegDeleteTreeA(HKEY_CURRENT_USER, root_.c_str()); }

  SetupApiHidBus Bus() const {
    return SetupApiHidBus(RegistryRoot::kCurrentUser, classes_, Routes::kRegistryOnlyForTests);
  }

  // Creates the classes key with one subkey per name. Each subkey is made
  // below the opened classes key, since Wine's ANSI calls take paths of at
  // most 255 characters and a subkey name alone may be that long.
  void AddSubkeys(const std::vector<std::string>& names) {
    HKEY classes = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, classes_.c_str(), 0, nullptr, 0, KEY_WRITE,
                              nullptr, &classes, nullptr),
              ERROR_SUCCESS);
    for (const std::string& name : names) {
      HKEY key = nullptr;
      EXPECT_EQ(
          RegCreateKeyExA(classes, name.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
          ERROR_SUCCESS)
          << name;
      RegCloseKey(key);
    }
    RegCloseKey(classes);
  }

  // The subkey names in the order the registry lists them.
  std::vector<std::string> ListedOrder() const {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, classes_.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &key) !=
        ERROR_SUCCESS) {
      return names;
    }
    for (DWORD index = 0;; ++index) {
      char name[256];
      DWORD length = sizeof(name);
      if (RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS) {
        break;
      }
      names.emplace_back(name, length);
    }
    RegCloseKey(key);
    return names;
  }

  static std::string PathOf(const std::string& name) { return "\\\\?\\" + name.substr(4); }

  const std::string root_ = "Software\\" + Unique("registry");
  const std::string classes_ = root_ + "\\DeviceClasses\\" + kHidClassGuid;
};

TEST_F(RegistryRoute, MatchesThePatternFromTheFifthCharacterInAnyLetterCase) {
  struct Name {
    std::string text;
    bool matches;
  };
  const std::string guid = std::string("#") + kHidClassGuid;
  const std::vector<Name> names = {
      {"##?#HID#VID_3689&PID_3689#7&1a2b3c4d&0&0000" + guid, true},
      {"##?#hid#vid_3689&pid_3689#7&1a2b3c4d&0&0001" + guid, true},
      {"##?#Hid#Vid_3689&Pid_3689#7&1a2b3c4d&0&0002" + guid, true},
      {"xyz!HID#VID_3689&PID_3689#whatever the first four are", true},
      {"##?#HID#Vid_3689&Pid_3689", true},  // 25 characters: just long enough
      {"##?#HID#Vid_3689&Pid_368", false},  // 24 characters
      {"##?#HID#VID_3689&PID_3688#7&0&0&0000" + guid, false},
      {"##?#HID#VID_1234&PID_3689#7&0&0&0000" + guid, false},
      {"##?#USB#VID_3689&PID_3689#5&0&0&0000" + guid, false},
      {"HID#VID_3689&PID_3689#pattern at the very start", false},
      {"##?##HID#VID_3689&PID_3689#pattern one character late", false},
  };
  std::vector<std::string> texts;
  for (const Name& name : names) texts.push_back(name.text);
  AddSubkeys(texts);

  std::vector<std::string> expected;
  for (const std::string& listed : ListedOrder()) {
    for (const Name& name : names) {
      if (name.text == listed && name.matches) expected.push_back(PathOf(listed));
    }
  }
  ASSERT_EQ(expected.size(), 5u);
  SetupApiHidBus bus = Bus();
  EXPECT_EQ(AllPaths(bus), expected);
  KeyPath path{};
  EXPECT_FALSE(bus.FindKeyPath(-1, path));
}

TEST_F(RegistryRoute, ServesIndicesUpTo254Only) {
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    char name[64];
    std::snprintf(name, sizeof(name), "##?#HID#VID_3689&PID_3689#%03d", i);
    names.emplace_back(name);
  }
  AddSubkeys(names);
  const std::vector<std::string> listed = ListedOrder();
  ASSERT_EQ(listed.size(), names.size());

  SetupApiHidBus bus = Bus();
  const std::vector<std::string> paths = AllPaths(bus);
  ASSERT_EQ(paths.size(), 255u);
  for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(paths[i], PathOf(listed[i])) << i;
  for (const int32_t index : {255, 299, 0x7FFFFFFF}) {
    KeyPath path{};
    EXPECT_FALSE(bus.FindKeyPath(index, path)) << index;
  }
}

// The first subkey may have a name of up to 259 characters, every later one
// only up to 199; a longer one ends the search, so keys listed after it are
// never found.
TEST_F(RegistryRoute, ALongNameAfterTheFirstSubkeyEndsTheSearch) {
  const std::string stem = "##?#HID#VID_3689&PID_3689#";
  const auto sized = [&](char tag, size_t length) {
    std::string name = stem + tag;
    name.resize(length, 'x');
    return name;
  };
  const std::vector<std::string> names = {
      sized('0', 250),  // first: the full 260 characters are offered
      sized('1', 40),   //
      sized('2', 199),  // fits the 200 characters offered later
      sized('3', 200),  // does not: the search ends here
      sized('4', 40),
  };
  AddSubkeys(names);
  ASSERT_EQ(ListedOrder(), names);

  SetupApiHidBus bus = Bus();
  EXPECT_EQ(AllPaths(bus),
            (std::vector<std::string>{PathOf(names[0]), PathOf(names[1]), PathOf(names[2])}));
}

TEST_F(RegistryRoute, FindsNothingWithoutTheKeyOrAMatch) {
  SetupApiHidBus bus = Bus();
  KeyPath path{};
  EXPECT_FALSE(bus.FindKeyPath(0, path));

  AddSubkeys({"##?#HID#VID_046D&PID_C52B#7&0&0&0000", "Properties"});
  path.fill('x');
  EXPECT_FALSE(bus.FindKeyPath(0, path));
  EXPECT_EQ(PathText(path), "");
}

// Deletes a file a test made however the test ends, so a failed assertion
// leaves no file behind in the temporary folder or the Wine prefix.
class DeletedAtEnd {
 public:
  explicit DeletedAtEnd(std::string file) : file_(std::move(file)) {}
  ~DeletedAtEnd() { DeleteFileA(file_.c_str()); }
  DeletedAtEnd(const DeletedAtEnd&) = delete;
  DeletedAtEnd& operator=(const DeletedAtEnd&) = delete;

 private:
  std::string file_;
};

// Opens `path` the way the bus would if it had no path rule; whether that
// succeeds is the premise of a refusal test.
bool OpenableWithoutTheRule(const std::string& path) {
  const HANDLE handle =
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}

std::string WindowsFolder() {
  char folder[MAX_PATH];
  const UINT length = GetWindowsDirectoryA(folder, sizeof(folder));
  return std::string(folder, length);
}

TEST(PagePaths, FilesThatCouldBeOpenedAreNot) {
  char folder[MAX_PATH];
  char file[MAX_PATH];
  ASSERT_NE(GetTempPathA(sizeof(folder), folder), 0u);
  ASSERT_NE(GetTempFileNameA(folder, "npt", 0, file), 0u);
  const std::string temporary = file;
  const DeletedAtEnd deleted(temporary);
  const std::string win_ini = WindowsFolder() + "\\win.ini";

  for (const std::string& path : {temporary, win_ini, "\\\\?\\" + win_ini}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(OpenableWithoutTheRule(path));
    SetupApiHidBus bus;
    EXPECT_EQ(bus.Open(path), nullptr);
    int32_t version = -1;
    EXPECT_EQ(device::CmdGetVersion(bus, version, path), kStatusNoKey);
  }
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExA(temporary.c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeLow, 0u);  // nothing was written to it
}

// A pipe server sees every client that opens the pipe, so it tells whether
// the bus opened the path at all.
TEST(PagePaths, NoPipeServerSeesTheBusAsAClient) {
  const std::string name = Unique("pipe");
  for (const std::string& path : {"\\\\.\\pipe\\" + name, "\\\\?\\pipe\\" + name}) {
    SCOPED_TRACE(path);
    const HANDLE server = CreateNamedPipeA(("\\\\.\\pipe\\" + name).c_str(),
                                           PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                           PIPE_TYPE_BYTE, 1, 512, 512, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    OVERLAPPED connect{};
    connect.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(connect.hEvent, nullptr);
    EXPECT_FALSE(ConnectNamedPipe(server, &connect));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));

    SetupApiHidBus bus;
    EXPECT_EQ(bus.Open(path), nullptr);
    int32_t version = -1;
    EXPECT_EQ(device::CmdGetVersion(bus, version, path), kStatusNoKey);
    EXPECT_EQ(WaitForSingleObject(connect.hEvent, 200), static_cast<DWORD>(WAIT_TIMEOUT));

    // The premise: a client opening the same path is seen at once.
    EXPECT_TRUE(OpenableWithoutTheRule(path));
    EXPECT_EQ(WaitForSingleObject(connect.hEvent, 5000), static_cast<DWORD>(WAIT_OBJECT_0));

    DWORD transferred = 0;
    GetOverlappedResult(server, &connect, &transferred, TRUE);
    CloseHandle(connect.hEvent);
    CloseHandle(server);
  }
}

TEST(PagePaths, PathsOfNoHidInterfaceGiveNull) {
  const std::string guid = std::string("#") + kHidClassGuid;
  const std::string paths[] = {
      "",
      "\\\\?\\usb#vid_3689&pid_3689#5&0&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
      "\\\\.\\hid#vid_3689&pid_3689#7&0&0&0000" + guid,  // the device namespace form
      "\\\\?\\hid",
      "\\\\?\\hid#vid_3689&pid_3689#no-such-device" + guid,  // the form, but nothing there
      "\\\\?\\HID#VID_3689&PID_3689#NO-SUCH-DEVICE" + guid,
      "\\\\?\\hid#" + std::string(300, 'a'),  // does not fit a key path
      std::string("\\\\?\\hid#x\0", 10) + WindowsFolder() + "\\win.ini",
  };
  SetupApiHidBus bus;
  for (const std::string& path : paths) {
    SCOPED_TRACE(path.substr(0, 60));
    EXPECT_EQ(bus.Open(path), nullptr);
  }
}

// Under Wine an interface path "\\?\hid#..." names the entry of that name in
// the prefix's dosdevices folder, so a plain file placed there stands in for
// a device that exists: it shows how the bus opens and closes what a HID
// interface path names. Windows offers no such stand-in.
std::optional<std::string> WineDosDevicesFolder() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr) return {};
  char prefix[MAX_PATH];
  DWORD length = GetEnvironmentVariableA("WINEPREFIX", prefix, sizeof(prefix));
  std::string unix_folder;
  if (length > 0 && length < sizeof(prefix)) {
    unix_folder = prefix;
  } else {
    length = GetEnvironmentVariableA("HOME", prefix, sizeof(prefix));
    if (length == 0 || length >= sizeof(prefix)) return {};
    unix_folder = std::string(prefix) + "/.wine";
  }
  // Wine maps drive Z: to the Unix root.
  std::string folder = "Z:" + unix_folder + "/dosdevices";
  for (char& c : folder) {
    if (c == '/') c = '\\';
  }
  const DWORD attributes = GetFileAttributesA(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
  return folder;
}

// Whether a second opener with this access and sharing gets the file, which
// tells what access and sharing the holder of an earlier handle chose.
bool OpensAlongside(const std::string& file, DWORD access, DWORD share) {
  const HANDLE handle = CreateFileA(file.c_str(), access, share, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}

TEST(PagePaths, AnInterfacePathIsOpenedForReadAndWriteUntilTheDeviceEnds) {
  const std::optional<std::string> dosdevices = WineDosDevicesFolder();
  if (!dosdevices) GTEST_SKIP() << "needs the dosdevices folder of a Wine prefix";
  const std::string entry = "hid#" + Unique("stand-in");
  const std::string file = *dosdevices + "\\" + entry;
  const HANDLE made = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(made, INVALID_HANDLE_VALUE);
  CloseHandle(made);
  const DeletedAtEnd deleted(file);

  std::string upper = "\\\\?\\" + entry;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  for (const std::string& path : {"\\\\?\\" + entry, upper}) {
    SCOPED_TRACE(path);
    SetupApiHidBus bus;
    std::unique_ptr<HidDevice> device = bus.Open(path);
    ASSERT_NE(device, nullptr);
    // Opened for reading and writing, sharing both.
    EXPECT_FALSE(OpensAlongside(file, GENERIC_READ, FILE_SHARE_READ));
    EXPECT_FALSE(OpensAlongside(file, GENERIC_READ, FILE_SHARE_WRITE));
    EXPECT_TRUE(OpensAlongside(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE));
    EXPECT_TRUE(OpensAlongside(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE));
    // A file answers no HID request.
    HidAttributes attributes;
    EXPECT_FALSE(device->GetAttributes(attributes));
    EXPECT_EQ(device->FeatureReportLength(), 0u);
    uint8_t report[8] = {2, 1};
    EXPECT_FALSE(device->SetFeature(report));
    EXPECT_FALSE(device->GetFeature(report));
    device.reset();
    // The handle went with the device.
    EXPECT_TRUE(OpensAlongside(file, GENERIC_READ, 0));
  }
}

}  // namespace
}  // namespace nptarvik6::platform
