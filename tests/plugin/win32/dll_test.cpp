// nptarvik6.dll as a Windows browser finds it: loaded with LoadLibraryA, its
// entry points looked up by name and by ordinal, its version resource read
// with the version API, its entry points called with good and bad tables.
#include <windows.h>
// windows.h first: winver.h needs its types.
#include <gtest/gtest.h>
#include <winver.h>

#include <string>
#include <vector>

#include "npapi/npapi.h"

namespace nptarvik6 {
namespace {

class ProductDll : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA(NPTARVIK6_PRODUCT_DLL);
    ASSERT_NE(module_, nullptr) << "cannot load " << NPTARVIK6_PRODUCT_DLL << ": "
                                << GetLastError();
  }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }

  template <typename Function>
  Function Entry(const char* name) const {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }

  HMODULE module_ = nullptr;
};

TEST_F(ProductDll, ExportsTheThreeEntryPointsByNameAndOrdinal) {
  const char* names[] = {"NP_GetEntryPoints", "NP_Initialize", "NP_Shutdown"};
  for (WORD ordinal = 1; ordinal <= 3; ++ordinal) {
    const FARPROC by_name = GetProcAddress(module_, names[ordinal - 1]);
    ASSERT_NE(by_name, nullptr) << names[ordinal - 1];
    EXPECT_EQ(GetProcAddress(module_, MAKEINTRESOURCEA(ordinal)), by_name) << ordinal;
  }
  // Nothing else: no fourth ordinal, no Unix entry points, no decorated names.
  EXPECT_EQ(GetProcAddress(module_, MAKEINTRESOURCEA(4)), nullptr);
  for (const char* name : {"NP_GetMIMEDescription", "NP_GetValue", "NP_Initialize@4",
                           "_NP_Initialize@4", "nptarvik6_virtual_configure"}) {
    EXPECT_EQ(GetProcAddress(module_, name), nullptr) << name;
  }
}

TEST_F(ProductDll, VersionResourceRegistersTheMimeType) {
  char path[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameA(module_, path, MAX_PATH), 0u);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, info.data()));

  struct Value {
    const char* key;
    const char* text;
  };
  const Value values[] = {
      {"CompanyName", " "},
      {"FileDescription", "nptarvik6"},
      {"FileExtents", "bic"},
      {"FileOpenName", "nptarvik6"},
      {"FileVersion", "1, 0, 0, 1"},
      {"InternalName", "nptarvik6"},
      {"MIMEType", "application/nptarvik6-plugin"},
      {"OriginalFilename", "nptarvik6.dll"},
      {"ProductName", "nptarvik6 Plugin for Mozilla"},
      {"ProductVersion", "1, 0, 0, 1"},
  };
  for (const Value& value : values) {
    const std::string query = std::string("\\StringFileInfo\\040904e4\\") + value.key;
    char* text = nullptr;
    UINT length = 0;
    ASSERT_TRUE(
        VerQueryValueA(info.data(), query.c_str(), reinterpret_cast<void**>(&text), &length))
        << value.key;
    EXPECT_STREQ(text, value.text) << value.key;
  }

  WORD* translation = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length));
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 0x04E4);

  VS_FIXEDFILEINFO* fixed = nullptr;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u);
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
}

TEST_F(ProductDll, EntryPointsCheckTheirTables) {
  const auto get_entry_points = Entry<NP_GetEntryPointsFunc>("NP_GetEntryPoints");
  const auto initialize = Entry<NP_InitializeFunc>("NP_Initialize");
  const auto shutdown = Entry<NP_ShutdownFunc>("NP_Shutdown");
  ASSERT_TRUE(get_entry_points && initialize && shutdown);

  EXPECT_EQ(shutdown(), NPERR_NO_ERROR);  // before any NP_Initialize
  EXPECT_EQ(initialize(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
  EXPECT_EQ(get_entry_points(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);

  NPNetscapeFuncs browser{};
  struct Case {
    uint16_t version;
    uint16_t size;
    NPError expected;
  };
  // The major version is checked before the size.
  for (const Case c :
       {Case{0x0100, 10, NPERR_INCOMPATIBLE_VERSION_ERROR},
        Case{0x001B, 10, NPERR_INVALID_FUNCTABLE_ERROR},
        Case{0x001B, static_cast<uint16_t>(sizeof(NPNetscapeFuncs)), NPERR_NO_ERROR}}) {
    browser.version = c.version;
    browser.size = c.size;
    EXPECT_EQ(initialize(&browser), c.expected) << c.version << " " << c.size;
  }

  NPPluginFuncs plugin{};
  plugin.size = 1234;
  plugin.version = 27;
  plugin.javaClass = &plugin;
  ASSERT_EQ(get_entry_points(&plugin), NPERR_NO_ERROR);
  EXPECT_EQ(plugin.size, 1234);
  EXPECT_EQ(plugin.version, 27);
  EXPECT_EQ(plugin.javaClass, &plugin);
  EXPECT_NE(plugin.newp, nullptr);
  EXPECT_NE(plugin.destroy, nullptr);
  EXPECT_NE(plugin.getvalue, nullptr);
  EXPECT_EQ(shutdown(), NPERR_NO_ERROR);
}

}  // namespace
}  // namespace nptarvik6
