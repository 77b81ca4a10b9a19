// What a page can make the hidraw bus open: nothing but a hidraw key. Paths
// that name anything else are refused before a single report, and, where the
// node type shows it, before the node is even opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "device/key_commands.h"
#include "platform/linux/hidraw_bus.h"

namespace nptarvik6::platform {
namespace {

using Nodes = HidrawBus::Nodes;

class HidrawPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/nptarvik6-paths-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string folder_;
};

TEST_F(HidrawPaths, PathsThatNameNoHidrawKeyGiveNoKey) {
  const std::string file = folder_ + "/hidraw0";
  const std::string folder = folder_ + "/hidraw1";
  const std::string link = folder_ + "/hidraw2";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  {
    std::FILE* made = std::fopen(file.c_str(), "w");
    ASSERT_NE(made, nullptr);
    std::fclose(made);
  }
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  // 259 bytes fit a key path but name nothing; 260 do not fit at all.
  const std::string long_259 = "/" + std::string(258, 'a');
  const std::string long_260 = "/" + std::string(259, 'a');

  struct Case {
    std::string path;
    Nodes nodes;
  };
  const Case cases[] = {
      {"/dev/null", Nodes::kHidrawDevicesOnly},  // a character device of another class
      {"/dev/zero", Nodes::kHidrawDevicesOnly},
      {"/dev/tty", Nodes::kHidrawDevicesOnly},
      {file, Nodes::kHidrawDevicesOnly},  // a regular file
      {folder, Nodes::kHidrawDevicesOnly},
      {folder, Nodes::kAlsoRegularFilesForTests},
      {link, Nodes::kHidrawDevicesOnly},
      {link, Nodes::kAlsoRegularFilesForTests},  // a symlink, even to an acceptable node
      {file, Nodes::kAlsoRegularFilesForTests},  // accepted node, but it answers no ioctl
      {long_259, Nodes::kHidrawDevicesOnly},
      {long_260, Nodes::kHidrawDevicesOnly},
      {"", Nodes::kHidrawDevicesOnly},
      {"relative/hidraw0", Nodes::kHidrawDevicesOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 60));
    HidrawBus bus(folder_, c.nodes);
    int32_t version = -1;
    EXPECT_EQ(device::CmdGetVersion(bus, version, c.path), kStatusNoKey);
    EXPECT_EQ(version, -1);
  }
  // Nothing was written to the regular file that a relaxed bus did open.
  EXPECT_EQ(std::filesystem::file_size(file), 0u);
}

// A FIFO opened for reading and writing would release a writer waiting for a
// reader; a page must never be able to do that.
TEST_F(HidrawPaths, AFifoIsNeverOpened) {
  const std::string fifo = folder_ + "/hidraw0";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> writer_released{false};
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY);  // blocks until someone opens to read
    writer_released = true;
    if (fd >= 0) close(fd);
  });
  for (const Nodes nodes : {Nodes::kHidrawDevicesOnly, Nodes::kAlsoRegularFilesForTests}) {
    HidrawBus bus(folder_, nodes);
    EXPECT_EQ(bus.Open(fifo), nullptr);
    int32_t version = 0;
    EXPECT_EQ(device::CmdGetVersion(bus, version, fifo), kStatusNoKey);
    platform::KeyPath found{};
    EXPECT_FALSE(bus.FindKeyPath(0, found));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(writer_released);
  // Let the writer go.
  const int reader = open(fifo.c_str(), O_RDONLY);
  writer.join();
  if (reader >= 0) close(reader);
  EXPECT_TRUE(writer_released);
}

TEST_F(HidrawPaths, AFolderWithoutNodesHasNoKey) {
  HidrawBus empty(folder_);
  KeyPath path{};
  EXPECT_FALSE(empty.FindKeyPath(0, path));
  EXPECT_FALSE(empty.FindKeyPath(-1, path));
  HidrawBus missing(folder_ + "/no-such-folder");
  EXPECT_FALSE(missing.FindKeyPath(0, path));
}

}  // namespace
}  // namespace nptarvik6::platform
