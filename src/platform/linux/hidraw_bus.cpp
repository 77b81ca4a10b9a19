/*
 * Reaches HID keys on Linux through hidraw nodes. FindKeyPath reads the device folder for
 * hidraw<N> entries, sorts their numbers and builds each path. It passes every path to Open and
 * counts only nodes whose vendor and product match the key. Open refuses paths that do not fit a
 * KeyPath and checks the node with lstat. It then opens the node without following symlinks and
 * confirms by fstat that the opened node is the checked one before handing the descriptor to a
 * HidrawDevice, which sends each request through Ioctl.
 */
#include "platform/linux/hidraw_bus.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/linux/file_descriptor.h"
#include "platform/linux/report_descriptor.h"

namespace nptarvik6::platform {
namespace {

// Serves both as the folder-entry prefix that NodeNumber checks and as the subsystem name that
// IsHidrawCharacterDevice compares against.
constexpr std::string_view kNodePrefix = "hidraw";
// The ioctl request encodes the report length in 14 bits.
constexpr size_t kLargestIoctlLength = (1u << _IOC_SIZEBITS) - 1;

// Repeats the call while a signal interrupts it; any other failure returns -1 with errno left as
// the ioctl set it.
int Ioctl(int fd, unsigned long request, void* argument) {
  int result;
  do {
    result = ioctl(fd, request, argument);
  } while (result < 0 && errno == EINTR);
  return result;
}

// Owns the descriptor taken over from Open; destroying the device closes it through
// FileDescriptor.
class HidrawDevice final : public HidDevice {
 public:
  explicit HidrawDevice(int fd) noexcept : fd_(fd) {}

  bool GetAttributes(HidAttributes& attributes) override {
    hidraw_devinfo info{};
    if (Ioctl(fd_.get(), HIDIOCGRAWINFO, &info) < 0) return false;
    attributes.vendor_id = static_cast<uint16_t>(info.vendor);
    attributes.product_id = static_cast<uint16_t>(info.product);
    return true;
  }

  // Read from the report descriptor every time, as Windows asks the driver
  // every time: a device that re-enumerates may describe other reports.
  size_t FeatureReportLength() override {
    int size = 0;
    if (Ioctl(fd_.get(), HIDIOCGRDESCSIZE, &size) < 0) return 0;
    // A zero or negative size means there is no descriptor to parse, and a size above the kernel
    // limit would not fit the fixed array in hidraw_report_descriptor.
    if (size <= 0 || size > HID_MAX_DESCRIPTOR_SIZE) return 0;
    hidraw_report_descriptor descriptor{};
    descriptor.size = static_cast<uint32_t>(size);
    if (Ioctl(fd_.get(), HIDIOCGRDESC, &descriptor) < 0) return 0;
    // Qualified so the call reaches the free parser rather than this member of the same name.
    return platform::FeatureReportLength(
        std::span<const uint8_t>(descriptor.value, static_cast<size_t>(size)));
  }

  bool SetFeature(std::span<const uint8_t> report) override {
    // An empty report has no report ID byte, and a longer one cannot be encoded in the request
    // number.
    if (report.empty() || report.size() > kLargestIoctlLength) return false;
    // The kernel only reads the buffer for this request.
    auto* data = const_cast<uint8_t*>(report.data());
    const int sent = Ioctl(fd_.get(), HIDIOCSFEATURE(report.size()), data);
    // A short write counts as failure: 64 bytes given and 63 taken gives false.
    return sent >= 0 && static_cast<size_t>(sent) == report.size();
  }

  bool GetFeature(std::span<uint8_t> report) override {
    if (report.empty() || report.size() > kLargestIoctlLength) return false;
    const int received = Ioctl(fd_.get(), HIDIOCGFEATURE(report.size()), report.data());
    // Zero bytes and more bytes than the buffer holds are both treated as nothing delivered.
    if (received <= 0 || static_cast<size_t>(received) > report.size()) return false;
    // A device whose report is shorter than asked leaves the rest unwritten.
    std::fill(report.begin() + received, report.end(), uint8_t{0});
    return true;
  }

 private:
  FileDescriptor fd_;
};

// The hidraw class of a character device, as sysfs names its subsystem.
bool IsHidrawCharacterDevice(const struct stat& node) {
  // Only character devices go on to the sysfs check, where major and minor name the device under
  // /sys/dev/char.
  if (!S_ISCHR(node.st_mode)) return false;
  std::array<char, 64> link{};
  std::snprintf(link.data(), link.size(), "/sys/dev/char/%u:%u/subsystem", major(node.st_rdev),
                minor(node.st_rdev));
  std::array<char, 256> target{};
  // readlink does not terminate its result, so one byte is kept back and the length marks the end;
  // a failed or empty read rejects the node.
  const ssize_t length = readlink(link.data(), target.data(), target.size() - 1);
  if (length <= 0) return false;
  const std::string_view subsystem(target.data(), static_cast<size_t>(length));
  const size_t slash = subsystem.rfind('/');
  // The last component of the link target must be exactly hidraw; a target ending in /hidrawx
  // fails.
  return subsystem.substr(slash == std::string_view::npos ? 0 : slash + 1) == kNodePrefix;
}

// The node number of a folder entry named hidraw<N>, or -1.
long NodeNumber(std::string_view name) {
  if (name.substr(0, kNodePrefix.size()) != kNodePrefix) return -1;
  const std::string_view digits = name.substr(kNodePrefix.size());
  // Empty digits reject a bare hidraw, and nine digits at most keep the value within 32 bits.
  // from_chars must use every character, so hidraw3a gives -1.
  if (digits.empty() || digits.size() > 9) return -1;
  long number = -1;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) return -1;
  return number;
}

}  // namespace

HidrawBus::HidrawBus(std::string device_folder, Nodes nodes) noexcept
    : device_folder_(std::move(device_folder)), nodes_(nodes) {}

std::unique_ptr<HidDevice> HidrawBus::Open(std::string_view path) {
  // Also keeps texts with a zero byte out: they would name another file.
  KeyPath terminated{};
  if (!StorePath(path, terminated)) return nullptr;

  struct stat node {};
  // lstat rather than stat, so a symlink is judged as a link and fails both checks below.
  if (lstat(terminated.data(), &node) != 0) return nullptr;
  const bool allowed = IsHidrawCharacterDevice(node) ||
                       (nodes_ == Nodes::kAlsoRegularFilesForTests && S_ISREG(node.st_mode));
  if (!allowed) return nullptr;

  // O_NOFOLLOW also catches a symlink planted after the lstat; O_NOCTTY keeps a terminal node from
  // becoming the controlling terminal.
  FileDescriptor fd(open(terminated.data(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
  if (fd.get() < 0) return nullptr;
  // The node checked must be the node opened, even if the path was swapped in
  // between.
  struct stat opened {};
  if (fstat(fd.get(), &opened) != 0 || opened.st_dev != node.st_dev ||
      opened.st_ino != node.st_ino || opened.st_rdev != node.st_rdev ||
      (opened.st_mode & S_IFMT) != (node.st_mode & S_IFMT)) {
    return nullptr;
  }
  auto device = std::unique_ptr<HidDevice>(new (std::nothrow) HidrawDevice(fd.get()));
  // If allocation fails the device is null and fd, still owning the descriptor, closes it on
  // return.
  if (device) fd.release();
  return device;
}

bool HidrawBus::FindKeyPath(int32_t index, KeyPath& path) {
  // Negative indexes are refused before the folder is read.
  if (index < 0) return false;
  std::vector<long> numbers;
  {
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(device_folder_.c_str()), closedir);
    if (!folder) return false;
    try {
      while (const dirent* entry = readdir(folder.get())) {
        const long number = NodeNumber(entry->d_name);
        if (number >= 0) numbers.push_back(number);
      }
    } catch (const std::bad_alloc&) {
      // Running out of memory while listing ends the search without a path.
      return false;
    }
  }
  // readdir order is arbitrary, so the collected numbers are sorted to give every search the same
  // order.
  std::sort(numbers.begin(), numbers.end());

  int32_t seen = 0;
  for (const long number : numbers) {
    std::array<char, kKeyPathSize + 32> text{};
    const int length =
        std::snprintf(text.data(), text.size(), "%s/%.*s%ld", device_folder_.c_str(),
                      static_cast<int>(kNodePrefix.size()), kNodePrefix.data(), number);
    // A path of 260 characters or more cannot fit a KeyPath, so that node takes no index.
    if (length < 0 || static_cast<size_t>(length) >= kKeyPathSize) continue;
    const std::string_view candidate(text.data(), static_cast<size_t>(length));
    // Each candidate passes the same node checks as any other path; nodes that cannot be opened or
    // queried take no index.
    const auto device = Open(candidate);
    HidAttributes attributes;
    if (!device || !device->GetAttributes(attributes) || attributes.vendor_id != kKeyVendorId ||
        attributes.product_id != kKeyProductId) {
      continue;
    }
    // Only matching keys are counted: with index 1 and keys at hidraw2 and hidraw10, hidraw2 is
    // counted as 0 and the path of hidraw10 is stored.
    if (seen++ == index) return StorePath(candidate, path);
  }
  // With fewer matching keys than index plus one, path is left untouched.
  return false;
}

}  // namespace nptarvik6::platform
