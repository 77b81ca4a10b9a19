// nptarvik6-vhid MOUNTPOINT [--setup TEXT]: shows the devices of a virtual bus
// as files, so that the Linux hidraw transport can be tested through real
// system calls and across processes. Runs in the foreground until unmounted or
// stopped by SIGTERM / SIGINT.
#define FUSE_USE_VERSION 35

#include <fuse.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "codec/secure_wipe.h"
#include "virtualkey/vhid/report_descriptor.h"
#include "virtualkey/virtual_bus.h"
#include "virtualkey/virtual_setup.h"

namespace nptarvik6::virtualkey {
namespace {

constexpr std::string_view kDevicePrefix = "hidraw";
constexpr std::string_view kSetupName = "setup";
constexpr std::string_view kExchangesName = "exchanges";
// Regular files, never device nodes: the kernel would open a FUSE character
// node on whatever real driver owns its device number.
constexpr mode_t kDeviceMode = S_IFREG | 0666;
constexpr mode_t kControlMode = S_IFREG | 0644;
constexpr mode_t kRootMode = S_IFDIR | 0755;

constexpr int kUsageError = 2;

struct Node {
  enum class Kind { kRoot, kSetup, kExchanges, kDevice };
  Kind kind;
  size_t device = 0;
};

struct OpenFile {
  Node node;
  std::unique_ptr<platform::HidDevice> handle;  // devices only
  std::string text;  // what reads serve, taken at open so that offsets stay consistent

  ~OpenFile() { codec::SecureWipe(std::span<char>(text)); }
};

class Server {
 public:
  VirtualBus bus;
  std::time_t started = std::time(nullptr);

  std::string SetupText() {
    std::lock_guard lock(setup_mutex_);
    return setup_text_;
  }

  bool ApplyNewSetup(std::string_view text, std::string& error) {
    // Serialized, so that two writers never interleave their resets and adds.
    std::lock_guard lock(setup_mutex_);
    if (!ApplySetup(text, bus, error)) return false;
    setup_text_ = text;
    return true;
  }

  OpenFile* Keep(std::unique_ptr<OpenFile> file) {
    std::lock_guard lock(files_mutex_);
    OpenFile* raw = file.get();
    files_.emplace(raw, std::move(file));
    return raw;
  }

  void Drop(OpenFile* file) {
    std::unique_ptr<OpenFile> owned;
    {
      std::lock_guard lock(files_mutex_);
      const auto found = files_.find(file);
      if (found == files_.end()) return;
      owned = std::move(found->second);
      files_.erase(found);
    }
    // Destroyed outside the table's lock: closing a device takes the bus's.
  }

 private:
  std::mutex setup_mutex_;
  std::string setup_text_;
  std::mutex files_mutex_;
  // Files still open when the loop ends are closed here, before the bus goes.
  std::unordered_map<OpenFile*, std::unique_ptr<OpenFile>> files_;
};

Server& TheServer() { return *static_cast<Server*>(fuse_get_context()->private_data); }

OpenFile& FileOf(const fuse_file_info* fi) {
  return *reinterpret_cast<OpenFile*>(static_cast<uintptr_t>(fi->fh));
}

// FUSE callbacks must not let exceptions escape into the C library.
template <typename Body>
int Guarded(Body body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return -ENOMEM;
  } catch (const std::exception& exception) {
    std::cerr << "nptarvik6-vhid: " << exception.what() << '\n';
    return -EIO;
  } catch (...) {
    return -EIO;
  }
}

std::optional<Node> Resolve(std::string_view path, const VirtualBus& bus) {
  if (path == "/") return Node{Node::Kind::kRoot};
  if (!path.starts_with('/')) return std::nullopt;
  path.remove_prefix(1);
  if (path == kSetupName) return Node{Node::Kind::kSetup};
  if (path == kExchangesName) return Node{Node::Kind::kExchanges};
  if (!path.starts_with(kDevicePrefix)) return std::nullopt;
  const std::string_view digits = path.substr(kDevicePrefix.size());
  // One name per device: "hidraw01" would otherwise alias "hidraw1".
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  size_t index = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (index >= bus.device_count()) return std::nullopt;
  return Node{Node::Kind::kDevice, index};
}

std::string_view KindName(ExchangeRecord::Kind kind) {
  switch (kind) {
    case ExchangeRecord::Kind::kOpen:
      return "open";
    case ExchangeRecord::Kind::kOpenRefused:
      return "open-refused";
    case ExchangeRecord::Kind::kSetFeature:
      return "set";
    case ExchangeRecord::Kind::kGetFeature:
      return "get";
    case ExchangeRecord::Kind::kClose:
      return "close";
  }
  return "unknown";
}

std::string ExchangesText(const VirtualBus& bus) {
  std::vector<ExchangeRecord> records = bus.Log();
  std::string text;
  // Reserved whole, so that no reallocation leaves unwiped copies behind.
  size_t size = 0;
  for (const ExchangeRecord& record : records) size += 2 * record.bytes.size() + 40;
  text.reserve(size);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (ExchangeRecord& record : records) {
    text += std::to_string(record.device);
    text += ' ';
    text += KindName(record.kind);
    text += record.ok ? " ok " : " failed ";
    for (uint8_t byte : record.bytes) {
      text += kDigits[byte >> 4];
      text += kDigits[byte & 0x0F];
    }
    text += '\n';
    // Reports carry passwords and calculation keys.
    codec::SecureWipe(std::span<uint8_t>(record.bytes));
  }
  return text;
}

int CopyOut(const std::string& text, char* buffer, size_t size, off_t offset) {
  if (offset < 0) return -EINVAL;
  const auto start = static_cast<size_t>(offset);
  if (start >= text.size()) return 0;
  const size_t count = std::min(size, text.size() - start);
  std::memcpy(buffer, text.data() + start, count);
  return static_cast<int>(count);
}

// The hidraw requests the project's transport uses. The kernel passes them on
// restricted: `data` holds _IOC_SIZE(cmd) bytes, copied in for _IOC_WRITE and
// copied back for _IOC_READ (uninitialised before we fill it).
int DeviceIoctl(platform::HidDevice& device, unsigned int cmd, void* data) {
  switch (cmd) {
    case HIDIOCGRAWINFO: {
      platform::HidAttributes attributes;
      if (!device.GetAttributes(attributes)) return -EIO;
      hidraw_devinfo info{};
      info.bustype = BUS_USB;
      info.vendor = static_cast<int16_t>(attributes.vendor_id);
      info.product = static_cast<int16_t>(attributes.product_id);
      std::memcpy(data, &info, sizeof info);
      return 0;
    }
    case HIDIOCGRDESCSIZE:
    case HIDIOCGRDESC: {
      const size_t length = device.FeatureReportLength();
      if (length == 0) return -EIO;
      const std::vector<uint8_t> descriptor = SynthesizeReportDescriptor(length);
      if (descriptor.size() > HID_MAX_DESCRIPTOR_SIZE) return -EIO;
      if (cmd == HIDIOCGRDESCSIZE) {
        const int size = static_cast<int>(descriptor.size());
        std::memcpy(data, &size, sizeof size);
        return 0;
      }
      auto* out = static_cast<hidraw_report_descriptor*>(data);
      std::memset(out, 0, sizeof *out);
      out->size = static_cast<uint32_t>(descriptor.size());
      std::memcpy(out->value, descriptor.data(), descriptor.size());
      return 0;
    }
    default:
      break;
  }

  // The feature requests carry their length in the request number.
  const bool feature_request =
      _IOC_TYPE(cmd) == 'H' && _IOC_DIR(cmd) == (_IOC_READ | _IOC_WRITE) &&
      (_IOC_NR(cmd) == _IOC_NR(HIDIOCSFEATURE(0)) || _IOC_NR(cmd) == _IOC_NR(HIDIOCGFEATURE(0)));
  if (!feature_request) return -ENOTTY;
  const size_t size = _IOC_SIZE(cmd);
  // Without a byte there is no report ID: hidraw refuses such a length too.
  if (size == 0) return -EINVAL;
  auto* bytes = static_cast<uint8_t*>(data);
  if (_IOC_NR(cmd) == _IOC_NR(HIDIOCSFEATURE(0))) {
    if (!device.SetFeature(std::span<const uint8_t>(bytes, size))) return -EIO;
    return static_cast<int>(size);
  }
  // A shorter report than asked for comes back short, as from a real device.
  const size_t length = device.FeatureReportLength();
  if (length == 0) return -EIO;
  std::vector<uint8_t> report(length, 0);
  report[0] = bytes[0];
  const bool ok = device.GetFeature(report);
  const size_t count = std::min(size, length);
  if (ok) std::memcpy(bytes, report.data(), count);
  codec::SecureWipe(std::span<uint8_t>(report));
  return ok ? static_cast<int>(count) : -EIO;
}

void* Init(fuse_conn_info*, fuse_config* config) {
  // Rewriting the setup adds and removes devices at any moment, so the kernel
  // must not remember names or attributes, nor cache what control files read.
  config->entry_timeout = 0;
  config->negative_timeout = 0;
  config->attr_timeout = 0;
  config->direct_io = 1;
  return fuse_get_context()->private_data;
}

int GetAttr(const char* path, struct stat* status, fuse_file_info*) {
  return Guarded([&] {
    Server& server = TheServer();
    const auto node = Resolve(path, server.bus);
    if (!node) return -ENOENT;
    *status = {};
    status->st_nlink = node->kind == Node::Kind::kRoot ? 2 : 1;
    status->st_mode = node->kind == Node::Kind::kRoot     ? kRootMode
                      : node->kind == Node::Kind::kDevice ? kDeviceMode
                                                          : kControlMode;
    status->st_uid = getuid();
    status->st_gid = getgid();
    status->st_atime = status->st_mtime = status->st_ctime = server.started;
    return 0;
  });
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
  return Guarded([&] {
    Server& server = TheServer();
    const auto node = Resolve(path, server.bus);
    if (!node) return -ENOENT;
    if (node->kind != Node::Kind::kRoot) return -ENOTDIR;
    const auto flags = static_cast<fuse_fill_dir_flags>(0);
    fill(buffer, ".", nullptr, 0, flags);
    fill(buffer, "..", nullptr, 0, flags);
    const size_t count = server.bus.device_count();
    for (size_t i = 0; i < count; ++i) {
      fill(buffer, (std::string(kDevicePrefix) + std::to_string(i)).c_str(), nullptr, 0, flags);
    }
    fill(buffer, std::string(kSetupName).c_str(), nullptr, 0, flags);
    fill(buffer, std::string(kExchangesName).c_str(), nullptr, 0, flags);
    return 0;
  });
}

int Open(const char* path, fuse_file_info* fi) {
  return Guarded([&] {
    Server& server = TheServer();
    const auto node = Resolve(path, server.bus);
    if (!node) return -ENOENT;
    auto file = std::make_unique<OpenFile>();
    file->node = *node;
    const bool reads = (fi->flags & O_ACCMODE) != O_WRONLY;
    switch (node->kind) {
      case Node::Kind::kRoot:
        return -EISDIR;
      case Node::Kind::kDevice:
        file->handle = server.bus.Open(server.bus.Path(node->device));
        if (!file->handle) return -EACCES;
        fi->nonseekable = 1;
        break;
      case Node::Kind::kSetup:
        if (reads) file->text = server.SetupText() + '\n';
        break;
      case Node::Kind::kExchanges:
        if (reads) file->text = ExchangesText(server.bus);
        break;
    }
    fi->direct_io = 1;
    fi->fh = reinterpret_cast<uintptr_t>(server.Keep(std::move(file)));
    return 0;
  });
}

int Release(const char*, fuse_file_info* fi) {
  return Guarded([&] {
    TheServer().Drop(&FileOf(fi));
    return 0;
  });
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  return Guarded([&] {
    const OpenFile& file = FileOf(fi);
    // Devices have no input reports.
    if (file.node.kind == Node::Kind::kDevice) return -EINVAL;
    return CopyOut(file.text, buffer, size, offset);
  });
}

int Write(const char*, const char* buffer, size_t size, off_t, fuse_file_info* fi) {
  return Guarded([&] {
    const OpenFile& file = FileOf(fi);
    Server& server = TheServer();
    switch (file.node.kind) {
      case Node::Kind::kSetup: {
        std::string error;
        if (!server.ApplyNewSetup(std::string_view(buffer, size), error)) {
          std::cerr << "nptarvik6-vhid: setup refused: " << error << '\n';
          return -EINVAL;
        }
        return static_cast<int>(size);
      }
      case Node::Kind::kExchanges:
        server.bus.ClearLog();
        return static_cast<int>(size);
      default:
        return -EINVAL;
    }
  });
}

// `echo ... > setup` truncates first; there is nothing to truncate.
int Truncate(const char* path, off_t, fuse_file_info*) {
  return Guarded([&] { return Resolve(path, TheServer().bus) ? 0 : -ENOENT; });
}

int Ioctl(const char*, unsigned int cmd, void*, fuse_file_info* fi, unsigned int flags,
          void* data) {
  return Guarded([&] {
    if ((flags & FUSE_IOCTL_DIR) != 0) return -ENOTTY;
    OpenFile& file = FileOf(fi);
    if (file.node.kind != Node::Kind::kDevice) return -ENOTTY;
    return DeviceIoctl(*file.handle, cmd, data);
  });
}

constexpr std::string_view kUsage =
    "usage: nptarvik6-vhid MOUNTPOINT [--setup TEXT]\n"
    "Shows the devices of a virtual bus as files hidraw0, hidraw1, ... in MOUNTPOINT,\n"
    "with the control files 'setup' (write a setup text to replace all devices) and\n"
    "'exchanges' (read the exchange log, write anything to clear it). Runs in the\n"
    "foreground; stop it with 'fusermount3 -u MOUNTPOINT' or SIGTERM. The setup\n"
    "language is the virtual plug-in's; without --setup one key is attached.\n";

int Run(int argc, char** argv) {
  std::string mountpoint;
  std::string setup(kDefaultSetup);
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "-h" || argument == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (argument == "--setup" && i + 1 < argc) {
      setup = argv[++i];
    } else if (!argument.starts_with('-') && mountpoint.empty()) {
      mountpoint = argument;
    } else {
      std::cerr << "nptarvik6-vhid: unexpected argument '" << argument << "'\n" << kUsage;
      return kUsageError;
    }
  }
  if (mountpoint.empty()) {
    std::cerr << "nptarvik6-vhid: no mount point\n" << kUsage;
    return kUsageError;
  }

  Server server;
  server.bus.EnableLog();
  std::string error;
  if (!server.ApplyNewSetup(setup, error)) {
    std::cerr << "nptarvik6-vhid: setup refused: " << error << '\n';
    return kUsageError;
  }

  fuse_operations operations{};
  operations.init = Init;
  operations.getattr = GetAttr;
  operations.readdir = ReadDir;
  operations.open = Open;
  operations.release = Release;
  operations.read = Read;
  operations.write = Write;
  operations.truncate = Truncate;
  operations.ioctl = Ioctl;

  // libfuse installs its stop handlers only over default dispositions, and a
  // shell starts background jobs with SIGINT ignored.
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal_number, SIG_DFL);

  // An explicit idle thread limit: libfuse 3.14 warns about its own unset default.
  std::vector<std::string> arguments = {
      argv[0], "-f", "-o", "fsname=nptarvik6-vhid,subtype=nptarvik6-vhid,max_idle_threads=10",
      mountpoint};
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return fuse_main(static_cast<int>(arguments.size()), pointers.data(), &operations, &server);
}

}  // namespace
}  // namespace nptarvik6::virtualkey

int main(int argc, char** argv) {
  try {
    return nptarvik6::virtualkey::Run(argc, argv);
  } catch (const std::exception& exception) {
    std::cerr << "nptarvik6-vhid: " << exception.what() << '\n';
    return 1;
  }
}
