// Runs against the nptarvik6-vhid server of the `vhid` fixture through plain
// system calls, as the Linux transport will.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "vhid/vhid_files.h"
#include "virtualkey/vhid/report_descriptor.h"

namespace nptarvik6::vhid_test {
namespace {

constexpr size_t kReportLength = 65;
constexpr uint8_t kRequestReportId = 0x02;
constexpr uint8_t kAnswerReportId = 0x01;
constexpr uint8_t kGetVersionCommand = 0x01;

// ioctl's result, or -errno when it failed.
int Request(int fd, unsigned long request, void* data) {
  const int result = ::ioctl(fd, request, data);
  return result < 0 ? -errno : result;
}

std::vector<uint8_t> GetVersionRequest() {
  std::vector<uint8_t> request(kReportLength, 0);
  request[0] = kRequestReportId;
  request[1] = kGetVersionCommand;
  return request;
}

// The key's version byte through one request and one fetch, or -errno. Uses no
// test assertions, so a forked child can run it.
int GetVersion(int fd) {
  std::vector<uint8_t> report = GetVersionRequest();
  const int sent = Request(fd, HIDIOCSFEATURE(kReportLength), report.data());
  if (sent < 0) return sent;
  std::fill(report.begin(), report.end(), 0);
  report[0] = kAnswerReportId;
  const int fetched = Request(fd, HIDIOCGFEATURE(kReportLength), report.data());
  return fetched < 0 ? fetched : report[0];
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (uint8_t byte : bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

// "<device> <kind> <result>" of each logged step, without the bytes.
std::vector<std::string> Steps(const std::string& exchanges) {
  std::vector<std::string> steps;
  std::istringstream lines(exchanges);
  std::string device, kind, result;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    words >> device >> kind >> result;
    steps.push_back(device + " " + kind + " " + result);
  }
  return steps;
}

class VhidServer : public testing::Test {
 protected:
  void SetUp() override {
    mount_ = MountPath();
    ASSERT_FALSE(mount_.empty()) << "run through CTest: the vhid fixture sets NPTARVIK6_VHID_MOUNT";
  }

  // Every test starts with the devices it needs and an empty log.
  testing::AssertionResult Setup(std::string_view text) {
    if (!WriteSetup(mount_, text)) {
      return testing::AssertionFailure() << "setup '" << text << "': " << std::strerror(errno);
    }
    if (!ClearExchanges(mount_)) {
      return testing::AssertionFailure() << "clearing the log: " << std::strerror(errno);
    }
    return testing::AssertionSuccess();
  }

  std::string PathOf(std::string_view name) const { return mount_ + "/" + std::string(name); }

  FileDescriptor OpenFile(std::string_view name) const {
    return FileDescriptor(::open(PathOf(name).c_str(), O_RDWR | O_CLOEXEC));
  }

  FileDescriptor OpenDevice(int index) const { return OpenFile("hidraw" + std::to_string(index)); }

  std::set<std::string> List() const {
    std::set<std::string> names;
    DIR* folder = ::opendir(mount_.c_str());
    if (folder == nullptr) return names;
    while (const dirent* entry = ::readdir(folder)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    ::closedir(folder);
    return names;
  }

  std::string mount_;
};

TEST_F(VhidServer, ListsOneRegularFilePerDeviceAndTheControlFiles) {
  ASSERT_TRUE(Setup("key\nforeign vendor=046D product=C077\nkey\nunopenable 2"));
  EXPECT_EQ(List(), (std::set<std::string>{"exchanges", "hidraw0", "hidraw1", "hidraw2", "setup"}));

  const struct {
    const char* name;
    mode_t mode;
  } kModes[] = {
      {"hidraw0", S_IFREG | 0666}, {"hidraw1", S_IFREG | 0666},
      {"hidraw2", S_IFREG | 0666},  // unopenable, still listed
      {"setup", S_IFREG | 0644},   {"exchanges", S_IFREG | 0644},
  };
  for (const auto& expected : kModes) {
    struct stat status {};
    ASSERT_EQ(::stat(PathOf(expected.name).c_str(), &status), 0) << expected.name;
    EXPECT_EQ(status.st_mode, expected.mode) << expected.name;
  }
  for (const char* missing : {"hidraw3", "hidraw01", "hidraw", "hidraw1x", "hidraw-1"}) {
    struct stat status {};
    EXPECT_EQ(::stat(PathOf(missing).c_str(), &status), -1) << missing;
    EXPECT_EQ(errno, ENOENT) << missing;
  }

  ASSERT_TRUE(Setup("foreign vendor=1 product=2"));
  EXPECT_EQ(List(), (std::set<std::string>{"exchanges", "hidraw0", "setup"}));
}

TEST_F(VhidServer, RawInfoGivesTheUsbBusAndTheDeviceIds) {
  ASSERT_TRUE(Setup("key\nforeign vendor=F00D product=BEEF\nforeign vendor=046D product=C077"));
  const struct {
    int device;
    uint16_t vendor;
    uint16_t product;
  } kDevices[] = {{0, 0x3689, 0x3689}, {1, 0xF00D, 0xBEEF}, {2, 0x046D, 0xC077}};
  for (const auto& expected : kDevices) {
    SCOPED_TRACE(expected.device);
    FileDescriptor device = OpenDevice(expected.device);
    ASSERT_TRUE(device.valid()) << std::strerror(errno);
    hidraw_devinfo info;
    std::memset(&info, 0x5A, sizeof info);
    ASSERT_EQ(Request(device.get(), HIDIOCGRAWINFO, &info), 0);
    EXPECT_EQ(info.bustype, uint32_t{BUS_USB});
    EXPECT_EQ(static_cast<uint16_t>(info.vendor), expected.vendor);
    EXPECT_EQ(static_cast<uint16_t>(info.product), expected.product);
  }
}

TEST_F(VhidServer, UnopenableDeviceRefusesOpenWithEacces) {
  ASSERT_TRUE(Setup("key\nkey\nunopenable 1"));
  EXPECT_FALSE(OpenDevice(1).valid());
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(ReadExchanges(mount_), "1 open-refused failed \n");
}

TEST_F(VhidServer, DescriptorDescribesTheDeviceReportLength) {
  for (size_t length : {kReportLength, size_t{1}, size_t{300}, size_t{512}}) {
    SCOPED_TRACE(length);
    ASSERT_TRUE(Setup("key report=" + std::to_string(length)));
    const std::vector<uint8_t> expected = virtualkey::SynthesizeReportDescriptor(length);
    FileDescriptor device = OpenDevice(0);
    ASSERT_TRUE(device.valid()) << std::strerror(errno);

    int size = -1;
    ASSERT_EQ(Request(device.get(), HIDIOCGRDESCSIZE, &size), 0);
    EXPECT_EQ(size, static_cast<int>(expected.size()));

    hidraw_report_descriptor descriptor;
    std::memset(&descriptor, 0xAA, sizeof descriptor);
    descriptor.size = HID_MAX_DESCRIPTOR_SIZE;
    ASSERT_EQ(Request(device.get(), HIDIOCGRDESC, &descriptor), 0);
    ASSERT_EQ(descriptor.size, expected.size());
    EXPECT_EQ(std::vector<uint8_t>(descriptor.value, descriptor.value + descriptor.size), expected);
    EXPECT_TRUE(std::all_of(descriptor.value + descriptor.size,
                            descriptor.value + HID_MAX_DESCRIPTOR_SIZE,
                            [](uint8_t byte) { return byte == 0; }));
  }
}

TEST_F(VhidServer, FeatureRequestsCarryAGetVersionExchange) {
  ASSERT_TRUE(Setup("key version=7"));
  FileDescriptor device = OpenDevice(0);
  ASSERT_TRUE(device.valid()) << std::strerror(errno);
  std::vector<uint8_t> request = GetVersionRequest();
  ASSERT_EQ(Request(device.get(), HIDIOCSFEATURE(kReportLength), request.data()),
            static_cast<int>(kReportLength));

  // A fetch returns min(asked, report length) bytes; the rest of the caller's
  // buffer stays as it was.
  const struct {
    size_t asked;
    int returned;
  } kFetches[] = {{kReportLength, 65}, {8, 8}, {100, 65}};
  std::vector<std::vector<uint8_t>> answers;
  for (const auto& fetch : kFetches) {
    SCOPED_TRACE(fetch.asked);
    std::vector<uint8_t> answer(fetch.asked, 0xEE);
    answer[0] = kAnswerReportId;
    ASSERT_EQ(Request(device.get(), HIDIOCGFEATURE(fetch.asked), answer.data()), fetch.returned);
    EXPECT_EQ(answer[0], 7);
    EXPECT_TRUE(std::all_of(answer.begin() + fetch.returned, answer.end(),
                            [](uint8_t byte) { return byte == 0xEE; }));
    answer.resize(static_cast<size_t>(fetch.returned));
    answers.push_back(answer);
  }
  device.Close();

  // What the callers got is what the device delivered.
  std::string expected = "0 open ok \n0 set ok " + Hex(request) + "\n";
  std::vector<uint8_t> whole = answers[0];
  for (const auto& answer : answers) {
    EXPECT_TRUE(std::equal(answer.begin(), answer.end(), whole.begin()));
    expected += "0 get ok " + Hex(whole) + "\n";
  }
  expected += "0 close ok \n";
  EXPECT_EQ(ReadExchanges(mount_), expected);
}

TEST_F(VhidServer, FailedReportsGiveAnErrno) {
  enum class Direction { kSend, kFetch };
  const struct {
    const char* setup;
    Direction direction;
    size_t length;
    int error;
  } kCases[] = {
      {"key\nfault 0 send-fails", Direction::kSend, kReportLength, EIO},
      {"key\nfault 0 fetch-fails", Direction::kFetch, kReportLength, EIO},
      // The driver takes only reports of the device's own length.
      {"key report=33", Direction::kSend, kReportLength, EIO},
      {"key", Direction::kSend, kReportLength - 1, EIO},
      {"key", Direction::kSend, 0, EINVAL},
      {"key", Direction::kFetch, 0, EINVAL},
  };
  for (const auto& failure : kCases) {
    SCOPED_TRACE(std::string(failure.setup) + " / " + std::to_string(failure.length));
    ASSERT_TRUE(Setup(failure.setup));
    FileDescriptor device = OpenDevice(0);
    ASSERT_TRUE(device.valid()) << std::strerror(errno);
    std::vector<uint8_t> report = GetVersionRequest();
    report.resize(std::max<size_t>(failure.length, 1));
    const unsigned long request = failure.direction == Direction::kSend
                                      ? HIDIOCSFEATURE(failure.length)
                                      : HIDIOCGFEATURE(failure.length);
    EXPECT_EQ(Request(device.get(), request, report.data()), -failure.error);
  }
}

TEST_F(VhidServer, OtherRequestsGiveEnotty) {
  ASSERT_TRUE(Setup("key"));
  FileDescriptor device = OpenDevice(0);
  ASSERT_TRUE(device.valid()) << std::strerror(errno);
  FileDescriptor setup = OpenFile("setup");
  ASSERT_TRUE(setup.valid()) << std::strerror(errno);
  std::vector<uint8_t> buffer(kReportLength, 0);
  buffer[0] = kRequestReportId;

  const struct {
    const char* name;
    int fd;
    unsigned long request;
  } kRequests[] = {
      {"HIDIOCGRAWNAME", device.get(), HIDIOCGRAWNAME(64)},
      {"HIDIOCGRAWPHYS", device.get(), HIDIOCGRAWPHYS(64)},
      {"HIDIOCSINPUT", device.get(), HIDIOCSINPUT(kReportLength)},
      {"HIDIOCGOUTPUT", device.get(), HIDIOCGOUTPUT(kReportLength)},
      {"no data", device.get(), _IO('H', 0x7F)},
      {"feature number, read only", device.get(), _IOC(_IOC_READ, 'H', 0x06, kReportLength)},
      {"other type", device.get(), _IOWR('Q', 0x06, uint8_t[kReportLength])},
      {"raw info on the setup file", setup.get(), HIDIOCGRAWINFO},
  };
  for (const auto& unknown : kRequests) {
    EXPECT_EQ(Request(unknown.fd, unknown.request, buffer.data()), -ENOTTY) << unknown.name;
  }
  EXPECT_EQ(ReadExchanges(mount_), "0 open ok \n");
}

TEST_F(VhidServer, ExchangesAreServedWholeInAnyPiecesAndClearedByAWrite) {
  ASSERT_TRUE(Setup("key\nfault 0 fetch-fails"));
  {
    FileDescriptor device = OpenDevice(0);
    ASSERT_TRUE(device.valid()) << std::strerror(errno);
    EXPECT_EQ(GetVersion(device.get()), -EIO);
  }
  const std::string expected =
      "0 open ok \n0 set ok " + Hex(GetVersionRequest()) + "\n0 get failed \n0 close ok \n";
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) {
    EXPECT_EQ(ReadControlFile(mount_, "exchanges", piece, 2 * expected.size()), expected) << piece;
  }
  ASSERT_TRUE(ClearExchanges(mount_));
  EXPECT_EQ(ReadExchanges(mount_), "");
}

TEST_F(VhidServer, RewritingSetupReplacesDevicesAndOrphansOpenHandles) {
  ASSERT_TRUE(Setup("key\nkey version=2"));
  FileDescriptor orphan = OpenDevice(1);
  ASSERT_TRUE(orphan.valid()) << std::strerror(errno);
  ASSERT_EQ(GetVersion(orphan.get()), 2);

  ASSERT_TRUE(WriteSetup(mount_, "key version=3")) << std::strerror(errno);
  EXPECT_EQ(List(), (std::set<std::string>{"exchanges", "hidraw0", "setup"}));
  EXPECT_EQ(ReadControlFile(mount_, "setup"), "key version=3\n");
  EXPECT_FALSE(OpenDevice(1).valid());
  EXPECT_EQ(errno, ENOENT);

  hidraw_devinfo info{};
  EXPECT_EQ(Request(orphan.get(), HIDIOCGRAWINFO, &info), -EIO);
  int size = 0;
  EXPECT_EQ(Request(orphan.get(), HIDIOCGRDESCSIZE, &size), -EIO);
  EXPECT_EQ(GetVersion(orphan.get()), -EIO);

  FileDescriptor replacement = OpenDevice(0);
  ASSERT_TRUE(replacement.valid()) << std::strerror(errno);
  EXPECT_EQ(GetVersion(replacement.get()), 3);
}

TEST_F(VhidServer, RefusedSetupFailsWithEinvalAndKeepsTheDevices) {
  const std::string setup = "key version=5\nforeign vendor=1 product=2";
  ASSERT_TRUE(Setup(setup));
  FileDescriptor device = OpenDevice(0);
  ASSERT_TRUE(device.valid()) << std::strerror(errno);

  for (const char* refused : {"key\nbogus", "key\nunopenable 1", "key version=256"}) {
    EXPECT_FALSE(WriteSetup(mount_, refused)) << refused;
    EXPECT_EQ(errno, EINVAL) << refused;
  }
  EXPECT_EQ(List(), (std::set<std::string>{"exchanges", "hidraw0", "hidraw1", "setup"}));
  EXPECT_EQ(ReadControlFile(mount_, "setup"), setup + "\n");
  EXPECT_EQ(GetVersion(device.get()), 5);
}

TEST_F(VhidServer, EachProcessHasItsOwnHandle) {
  ASSERT_TRUE(Setup("key version=9"));
  FileDescriptor parent = OpenDevice(0);
  ASSERT_TRUE(parent.valid()) << std::strerror(errno);

  const pid_t child = ::fork();
  ASSERT_NE(child, -1) << std::strerror(errno);
  if (child == 0) {
    // The inherited descriptor shares the parent's handle; this one is new.
    const int own = ::open(PathOf("hidraw0").c_str(), O_RDWR | O_CLOEXEC);
    const int version = own < 0 ? -1 : GetVersion(own);
    if (own >= 0) ::close(own);
    ::_exit(version == 9 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // The child's close, and its exit, left the parent's handle open.
  EXPECT_EQ(GetVersion(parent.get()), 9);
  EXPECT_EQ(Steps(ReadExchanges(mount_)),
            (std::vector<std::string>{"0 open ok", "0 open ok", "0 set ok", "0 get ok",
                                      "0 close ok", "0 set ok", "0 get ok"}));
}

}  // namespace
}  // namespace nptarvik6::vhid_test
