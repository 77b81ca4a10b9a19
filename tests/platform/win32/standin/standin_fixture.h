// The test side of the stand-in setupapi.dll and hid.dll: describes the
// devices they present and checks that whatever the product took from them
// (device lists, preparsed data) it gave back.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/standin/standin_control.h"

namespace nptarvik6::standin {

class StandInDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program imports both through the platform library; they are the
    // stand-ins only when Wine was told to prefer the DLLs beside it.
    const HMODULE hid = GetModuleHandleA("hid.dll");
    const HMODULE setupapi = GetModuleHandleA("setupapi.dll");
    ASSERT_TRUE(hid != nullptr && setupapi != nullptr);
    setup_ = Function<StandInSetupFunction>(hid, kStandInSetup);
    list_ = Function<StandInListFunction>(hid, kStandInList);
    preparsed_blocks_ = Function<StandInCountFunction>(hid, kStandInPreparsedBlocks);
    open_lists_ = Function<StandInCountFunction>(setupapi, kStandInOpenLists);
    refused_calls_ = Function<StandInCountFunction>(setupapi, kStandInRefusedCalls);
    ASSERT_TRUE(setup_ && list_ && preparsed_blocks_ && open_lists_ && refused_calls_)
        << "the system's setupapi.dll or hid.dll is loaded, not the stand-ins: run the program "
           "through wine-run.sh with NPTARVIK6_WINE_NATIVE_DLLS=setupapi,hid";
  }

  void TearDown() override {
    if (setup_ == nullptr) return;
    Setup("");
    EXPECT_EQ(open_lists_(), 0) << "device lists left undestroyed";
    EXPECT_EQ(preparsed_blocks_(), 0) << "preparsed data left unfreed";
    EXPECT_EQ(refused_calls_(), 0) << "SetupAPI calls with arguments Windows refuses";
  }

  // Replaces the presented devices (the language of standin_control.h).
  void Setup(const std::string& description) {
    char error[512] = {};
    ASSERT_EQ(setup_(description.c_str(), error, sizeof(error)), 0) << error;
  }

  // The interface path the device list gives the n-th device.
  std::string ListedPath(size_t n) const {
    std::vector<StandInInterface> members(64);
    int ends_on_success = 0;
    const int count = list_(members.data(), static_cast<int>(members.size()), &ends_on_success);
    return n < static_cast<size_t>(count < 0 ? 0 : count) ? members[n].path : "";
  }

 private:
  template <typename Type>
  static Type Function(HMODULE module, const char* name) {
    return reinterpret_cast<Type>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }

  StandInSetupFunction setup_ = nullptr;
  StandInListFunction list_ = nullptr;
  StandInCountFunction preparsed_blocks_ = nullptr;
  StandInCountFunction open_lists_ = nullptr;
  StandInCountFunction refused_calls_ = nullptr;
};

}  // namespace nptarvik6::standin
