// The product DLL as a Windows browser loads it, finding, ordering and
// talking to keys through the device-list route: the stand-in DLLs present
// the devices, the headless host scripts the plug-in.
#include <gtest/gtest.h>

#include <string>

#include "device/status.h"
#include "platform/win32/standin/standin_fixture.h"
#include "plugin/win32/dll_page.h"

namespace nptarvik6 {
namespace {

using namespace dll_test;

class ProductThroughTheDeviceList : public standin::StandInDevices {};

TEST_F(ProductThroughTheDeviceList, FindsOrdersAndTalksToKeys) {
  const auto library = Load(NPTARVIK6_PRODUCT_DLL);
  ASSERT_NE(library, nullptr);
  Setup(
      "foreign vendor=046D product=C077\n"
      "key id=11223344:55667788 version=7 extended=9\n"
      "key version=3\n"  // 2: unopenable
      "foreign vendor=3689 product=0001\n"
      "key version=5\n"
      "unopenable 2");
  DllPage page(*library, NumberMode::kGecko);
  const CallResult first = page.Call("FindPort", {N(0)});
  ASSERT_TRUE(first.value.is_string());
  EXPECT_EQ(first.value.text, ListedPath(1));
  EXPECT_EQ(page.Call("FindPort", {N(1)}).value.text, ListedPath(4));
  EXPECT_EQ(page.Number("GetVersion", {S(ListedPath(4))}), 5);
  EXPECT_TRUE(page.Call("FindPort", {N(2)}).value.is_void());
  EXPECT_EQ(page.LastError(), kStatusNoKey);
  // The empty path means the first key.
  EXPECT_EQ(page.Number("GetVersion", {S("")}), 0);
  EXPECT_EQ(page.LastError(), kStatusEmptyText);

  ExpectEveryFamilyAnswers(page, first.value);

  // Unplugged between two calls: the path no longer reaches a key.
  Setup("key version=5");
  EXPECT_EQ(page.Number("GetVersion", {first.value}), 0);
  EXPECT_EQ(page.LastError(), kStatusNoKey);
  EXPECT_EQ(page.Call("FindPort", {N(0)}).value.text, ListedPath(0));
}

}  // namespace
}  // namespace nptarvik6
