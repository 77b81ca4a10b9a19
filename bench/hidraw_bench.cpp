// What one key operation costs through our Linux hidraw transport, next to
// hidapi (hidraw back end) doing the same open, feature exchange and close on
// the same device file, and what each step our transport must take beyond
// hidapi's costs on its own.
//
// The device is a virtual key served by nptarvik6-vhid over FUSE, so every
// request on the file (lookup, open, attribute read, ioctl, close) is a round
// trip to the server process: far dearer than on a real /dev/hidraw node,
// where only the two reports leave the machine, but the same for both sides.
// The mount is the folder named by NPTARVIK6_VHID_MOUNT (the CTest fixture's);
// without it the program mounts its own in a fresh temporary folder with the
// server named by NPTARVIK6_VHID_SERVER (default: the one built alongside) and
// unmounts it when it ends.
//
// "ours/key_operation" is one GetVersion operation as a page call makes it:
// lock, open with the node and attribute checks, the command's two reports
// with the report length read from the report descriptor before each, close,
// unlock. "hidapi/open_exchange_close" sends and fetches the same two reports
// at the same length. The "required/" cases time the steps hidapi skips but
// our transport must take, one system call (or lock round) at a time, and all
// of them together in plain system calls. "summary/interleaved" runs every
// case once per round, in a shuffled order, so that the load of a busy
// machine falls on all of them alike; its counters (--benchmark_format=json)
// carry the totals, the ratio to hidapi and our own overhead, reckoned from
// the steps timed apart and from the required calls timed in one piece.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <hidapi/hidapi.h>
#include <linux/hidraw.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/key_operations.h"
#include "device/transport.h"
#include "platform/linux/flock_device_lock.h"
#include "platform/linux/hidraw_bus.h"
#include "platform/linux/report_descriptor.h"
#include "vhid/vhid_files.h"

#ifndef NPTARVIK6_VHID_SERVER
#define NPTARVIK6_VHID_SERVER "nptarvik6-vhid"
#endif

namespace nptarvik6::bench {
namespace {

using platform::HidrawBus;
using Clock = std::chrono::steady_clock;

// A version no other setup uses, so an answer from a stale or wrong device
// cannot pass for the key's.
constexpr int32_t kKeyVersion = 7;
constexpr const char* kSetup = "key version=7";
constexpr uint8_t kCodeGetVersion = 0x01;
// The server logs every report; cleared this often, the log stays small
// however long the program runs.
constexpr int64_t kIterationsPerLogClear = 2048;

// Starts `argv` with standard input from /dev/null and both outputs to `log`
// (never ours: the server's lines would spoil a JSON report). The child gets
// SIGTERM when we die, so a killed run does not leave a mount behind.
pid_t StartProcess(const std::vector<std::string>& argv, const std::string& log) {
  std::vector<char*> pointers;
  for (const std::string& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (in < 0 || out < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
      dup2(out, STDERR_FILENO) < 0) {
    _exit(127);
  }
  execvp(pointers[0], pointers.data());
  _exit(127);
}

// True once `pid` has ended (and is reaped) within `limit`.
bool WaitForExit(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (true) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno == ECHILD)) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void PrintFile(const std::string& path) {
  const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "r"), std::fclose);
  if (!file) return;
  std::array<char, 512> line{};
  while (std::fgets(line.data(), static_cast<int>(line.size()), file.get())) {
    std::fputs(line.data(), stderr);
  }
}

// The temporary folder holding the lock (always) and, when we mount our own,
// the mount folder and the server's log. The lock lives apart from the user's
// real one so that tests or pages running alongside never make us wait: its
// system calls are the same.
class Workspace {
 public:
  Workspace() = default;
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  ~Workspace() { Close(); }

  bool Open(std::string& error) {
    std::string pattern = "/tmp/nptarvik6-hidraw-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      error = "cannot create a temporary folder";
      return false;
    }
    folder_ = pattern;
    lock_ = std::make_unique<platform::FlockDeviceLock>(folder_, "");

    mount_ = vhid_test::MountPath();
    if (!mount_.empty()) return true;
    return Mount(error);
  }

  // Unmounts what we mounted and removes what we made, one name at a time:
  // a recursive removal would reach into a mount that failed to go.
  void Close() {
    if (server_ > 0) {
      const pid_t unmounter = StartProcess({"fusermount3", "-u", mount_}, folder_ + "/unmount.log");
      if (unmounter > 0) WaitForExit(unmounter, std::chrono::seconds(10));
      if (!WaitForExit(server_, std::chrono::seconds(10))) {
        // The server unmounts itself on SIGTERM too.
        kill(server_, SIGTERM);
        if (!WaitForExit(server_, std::chrono::seconds(5))) {
          std::fprintf(stderr, "hidraw_bench: the server of %s did not end\n", mount_.c_str());
          kill(server_, SIGKILL);
          WaitForExit(server_, std::chrono::seconds(5));
        }
      }
      server_ = 0;
      if (rmdir(mount_.c_str()) != 0) {
        std::fprintf(stderr, "hidraw_bench: %s is left behind\n", mount_.c_str());
      }
      unlink((folder_ + "/unmount.log").c_str());
      unlink((folder_ + "/server.log").c_str());
    }
    if (lock_) {
      const std::string directory = lock_->directory();
      lock_.reset();
      unlink((directory + "/lock").c_str());
      rmdir(directory.c_str());
    }
    if (!folder_.empty()) rmdir(folder_.c_str());
    folder_.clear();
  }

  const std::string& mount() const { return mount_; }
  platform::DeviceLock& lock() { return *lock_; }

 private:
  bool Mount(std::string& error) {
    const char* named = std::getenv("NPTARVIK6_VHID_SERVER");
    const std::string server = named != nullptr && *named != '\0' ? named : NPTARVIK6_VHID_SERVER;
    mount_ = folder_ + "/mount";
    if (mkdir(mount_.c_str(), 0700) != 0) {
      error = "cannot create " + mount_;
      return false;
    }
    const std::string log = folder_ + "/server.log";
    server_ = StartProcess({server, mount_}, log);
    if (server_ < 0) {
      server_ = 0;
      error = "cannot start " + server;
      return false;
    }
    // The server's files appear once the mount is up.
    const auto end = Clock::now() + std::chrono::seconds(20);
    const std::string setup = mount_ + "/setup";
    while (access(setup.c_str(), F_OK) != 0) {
      int status = 0;
      if (waitpid(server_, &status, WNOHANG) == server_ || Clock::now() >= end) {
        PrintFile(log);
        error = server + " did not mount " + mount_;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  std::string folder_;
  std::string mount_;
  std::unique_ptr<platform::FlockDeviceLock> lock_;
  pid_t server_ = 0;
};

Workspace* the_workspace = nullptr;
std::string the_path;          // the key's device file
size_t the_report_length = 0;  // as its report descriptor gives it
bool any_failed = false;

// One case: a step run once per call, false when it went otherwise than on a
// healthy key. Its state (an open descriptor, a device) lives in the closure.
using Step = std::function<bool()>;

struct Case {
  const char* name;
  const char* what;  // reported with the failure
  std::function<Step()> make;
};

// Our key operation: lock, open with the checks, one command's exchange, close,
// unlock, through the same calls a page's GetVersion makes.
Step OursKeyOperation() {
  auto bus = std::make_shared<HidrawBus>(the_workspace->mount(),
                                         HidrawBus::Nodes::kAlsoRegularFilesForTests);
  return [bus] {
    const device::KeyContext key{*bus, the_workspace->lock()};
    int32_t version = 0;
    return device::GetVersion(key, version, the_path) == kStatusOk && version == kKeyVersion;
  };
}

// hidapi doing the same open, the same two reports at the same length, close.
Step HidapiOpenExchangeClose() {
  return [] {
    hid_device* device = hid_open_path(the_path.c_str());
    if (device == nullptr) return false;
    std::array<uint8_t, device::kReportBufferSize> report{};
    report[0] = device::kRequestReportId;
    report[1] = kCodeGetVersion;
    const int length = static_cast<int>(the_report_length);
    bool ok = hid_send_feature_report(device, report.data(), the_report_length) == length;
    if (ok) {
      report.fill(0);
      report[0] = device::kAnswerReportId;
      ok = hid_get_feature_report(device, report.data(), the_report_length) == length &&
           report[0] == kKeyVersion;
    }
    hid_close(device);
    return ok;
  };
}

// The report length from the descriptor in plain system calls.
size_t PlainReportLength(int fd) {
  int size = 0;
  if (ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size <= 0 || size > HID_MAX_DESCRIPTOR_SIZE) {
    return 0;
  }
  hidraw_report_descriptor descriptor{};
  descriptor.size = static_cast<uint32_t>(size);
  if (ioctl(fd, HIDIOCGRDESC, &descriptor) < 0) return 0;
  return platform::FeatureReportLength(
      std::span<const uint8_t>(descriptor.value, static_cast<size_t>(size)));
}

// The required behaviour alone, in plain system calls and in our order: the
// lock, the node checks around the open, the attribute check, the report
// length read before each report, the two reports, close. Ours minus this is
// our own overhead in one piece, without adding up steps timed apart (FUSE
// round trips in a row do not cost the sum of round trips alone).
Step RequiredFloor() {
  return [] {
    const platform::LockScope lock(the_workspace->lock());
    struct stat before {};
    if (lstat(the_path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return false;
    const vhid_test::FileDescriptor fd(
        open(the_path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
    struct stat after {};
    if (!fd.valid() || fstat(fd.get(), &after) != 0 || after.st_ino != before.st_ino) return false;
    hidraw_devinfo info{};
    if (ioctl(fd.get(), HIDIOCGRAWINFO, &info) != 0 ||
        static_cast<uint16_t>(info.vendor) != platform::kKeyVendorId) {
      return false;
    }
    std::array<uint8_t, device::kReportBufferSize> report{};
    size_t length = PlainReportLength(fd.get());
    if (length != the_report_length) return false;
    report[0] = device::kRequestReportId;
    report[1] = kCodeGetVersion;
    if (ioctl(fd.get(), HIDIOCSFEATURE(length), report.data()) != static_cast<int>(length)) {
      return false;
    }
    length = PlainReportLength(fd.get());
    if (length != the_report_length) return false;
    report.fill(0);
    report[0] = device::kAnswerReportId;
    return ioctl(fd.get(), HIDIOCGFEATURE(length), report.data()) == static_cast<int>(length) &&
           report[0] == kKeyVersion;
  };
}

// An open device of ours, for the steps that run on one.
std::shared_ptr<platform::HidDevice> OpenOurs() {
  HidrawBus bus(the_workspace->mount(), HidrawBus::Nodes::kAlsoRegularFilesForTests);
  return bus.Open(the_path);
}

// A plain descriptor on the key's file, for single system calls.
std::shared_ptr<vhid_test::FileDescriptor> OpenPlain() {
  return std::make_shared<vhid_test::FileDescriptor>(open(the_path.c_str(), O_RDWR | O_CLOEXEC));
}

// The report length read as the transport reads it before every report:
// HIDIOCGRDESCSIZE, HIDIOCGRDESC and the descriptor parse.
Step DescriptorQuery() {
  auto device = OpenOurs();
  return [device] { return device && device->FeatureReportLength() == the_report_length; };
}

// hidapi's open makes this one request too, to tell a hidraw node.
Step DescriptorSizeOnly() {
  auto fd = OpenPlain();
  return [fd] {
    int size = 0;
    return ioctl(fd->get(), HIDIOCGRDESCSIZE, &size) == 0 && size > 0;
  };
}

// The check that the opened node is a key at all.
Step AttributeCheck() {
  auto device = OpenOurs();
  return [device] {
    platform::HidAttributes attributes;
    return device && device->GetAttributes(attributes) &&
           attributes.vendor_id == platform::kKeyVendorId;
  };
}

// The node check before the open (what kind of node the path names)...
Step NodeCheckBefore() {
  return [] {
    struct stat node {};
    return lstat(the_path.c_str(), &node) == 0 && S_ISREG(node.st_mode);
  };
}

// ... and after it (the node opened is the node checked).
Step NodeCheckAfter() {
  auto fd = OpenPlain();
  return [fd] {
    struct stat node {};
    return fstat(fd->get(), &node) == 0 && S_ISREG(node.st_mode);
  };
}

// One round of the cross-process lock: open, flock, unlock, close.
Step LockRound() {
  return [] {
    const platform::DeviceLock::Handle handle = the_workspace->lock().Acquire();
    the_workspace->lock().Release(handle);
    return handle != platform::DeviceLock::kNoHandle;
  };
}

enum CaseIndex : size_t {
  kOurs,
  kHidapi,
  kFloor,
  kDescriptorQuery,
  kDescriptorSize,
  kAttributes,
  kNodeBefore,
  kNodeAfter,
  kLock,
  kCaseCount,
};

const std::array<Case, kCaseCount>& Cases() {
  static const std::array<Case, kCaseCount> cases{{
      {"ours/key_operation", "GetVersion", OursKeyOperation},
      {"hidapi/open_exchange_close", "hidapi open, send, fetch, close", HidapiOpenExchangeClose},
      {"required/all_in_plain_system_calls", "the required calls", RequiredFloor},
      {"required/descriptor_query(HIDIOCGRDESCSIZE+HIDIOCGRDESC+parse)", "FeatureReportLength",
       DescriptorQuery},
      {"required/HIDIOCGRDESCSIZE(also_in_hidapi_open)", "HIDIOCGRDESCSIZE", DescriptorSizeOnly},
      {"required/attribute_check(HIDIOCGRAWINFO)", "GetAttributes", AttributeCheck},
      {"required/node_check_before_open(lstat)", "lstat", NodeCheckBefore},
      {"required/node_check_after_open(fstat)", "fstat", NodeCheckAfter},
      {"required/lock(open+flock+unlock+close)", "lock round", LockRound},
  }};
  return cases;
}

void Fail(benchmark::State& state, const Case& c) {
  const std::string message = std::string(c.what) + " failed on " + the_path;
  state.SkipWithError(message.c_str());
  any_failed = true;
}

// The server's log of reports is emptied now and then, outside the timing.
void ClearLogNow(benchmark::State& state) {
  state.PauseTiming();
  vhid_test::ClearExchanges(the_workspace->mount());
  state.ResumeTiming();
}

void RunCase(benchmark::State& state, const Case& c) {
  vhid_test::ClearExchanges(the_workspace->mount());
  const Step step = c.make();
  int64_t done = 0;
  for (auto _ : state) {
    if (!step()) {
      Fail(state, c);
      break;
    }
    if (++done % kIterationsPerLogClear == 0) ClearLogNow(state);
  }
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// What the totals mean, from per-case times in microseconds, as named
// counters.
std::vector<std::pair<std::string, double>> Figures(const std::array<double, kCaseCount>& us) {
  const double ours = us[kOurs];
  const double hidapi = us[kHidapi];
  // The transport reads the report length before each of the two reports;
  // hidapi's open asks for the descriptor size once, so one of our size
  // requests has its counterpart in hidapi's total.
  const double required = 2 * us[kDescriptorQuery] - us[kDescriptorSize] + us[kAttributes] +
                          us[kNodeBefore] + us[kNodeAfter] + us[kLock];
  const double required_in_one_piece = us[kFloor] - hidapi;
  const auto over_hidapi = [hidapi](double value) { return hidapi > 0 ? value / hidapi : 0; };
  return {
      {"ours_us", ours},
      {"hidapi_us", hidapi},
      {"descriptor_query_us", us[kDescriptorQuery]},
      {"descriptor_size_us", us[kDescriptorSize]},
      {"attribute_check_us", us[kAttributes]},
      {"lstat_us", us[kNodeBefore]},
      {"fstat_us", us[kNodeAfter]},
      {"lock_us", us[kLock]},
      // The steps timed apart, added up.
      {"required_extras_us", required},
      {"own_overhead_us", ours - hidapi - required},
      {"ratio", over_hidapi(ours)},
      {"ratio_without_required", over_hidapi(ours - required)},
      // The required calls timed in one piece.
      {"required_floor_us", us[kFloor]},
      {"required_extras_in_one_piece_us", required_in_one_piece},
      {"own_overhead_in_one_piece_us", ours - us[kFloor]},
      {"ratio_without_required_in_one_piece", over_hidapi(ours - required_in_one_piece)},
  };
}

// Every case once per round, each call timed on its own. Means are what the
// separate cases report too; medians (counters named median_...) shrug off
// the calls that a busy machine delays by a time slice.
void Interleaved(benchmark::State& state) {
  vhid_test::ClearExchanges(the_workspace->mount());
  std::vector<Step> steps;
  for (const Case& c : Cases()) steps.push_back(c.make());
  std::array<std::vector<double>, kCaseCount> samples;
  // A fresh order every round, so no case always follows the same one (a
  // FUSE server thread just woken, or a lock just taken, helps what comes next).
  std::array<size_t, kCaseCount> order{};
  for (size_t i = 0; i < kCaseCount; ++i) order[i] = i;
  std::minstd_rand shuffler(12345);
  int64_t rounds = 0;
  bool failed = false;
  for (auto _ : state) {
    std::shuffle(order.begin(), order.end(), shuffler);
    for (const size_t i : order) {
      const auto start = Clock::now();
      const bool ok = steps[i]();
      const std::chrono::duration<double, std::micro> took = Clock::now() - start;
      if (!ok) {
        Fail(state, Cases()[i]);
        failed = true;
        break;
      }
      samples[i].push_back(took.count());
    }
    if (failed) break;
    if (++rounds % (kIterationsPerLogClear / 4) == 0) ClearLogNow(state);
  }
  if (failed) return;

  std::array<double, kCaseCount> mean{};
  std::array<double, kCaseCount> median{};
  for (size_t i = 0; i < kCaseCount; ++i) {
    double sum = 0;
    for (const double value : samples[i]) sum += value;
    mean[i] = samples[i].empty() ? 0 : sum / static_cast<double>(samples[i].size());
    median[i] = Median(samples[i]);
  }
  for (const auto& [name, value] : Figures(mean)) state.counters[name] = value;
  for (const auto& [name, value] : Figures(median)) state.counters["median_" + name] = value;
  state.counters["report_bytes"] = static_cast<double>(the_report_length);
  state.counters["rounds"] = static_cast<double>(rounds);
}

// Puts the key on the mount and reads its report length as the transport
// does; false when the mount serves no working key.
bool PrepareKey(std::string& error) {
  const std::string& mount = the_workspace->mount();
  if (!vhid_test::WriteSetup(mount, kSetup)) {
    error = "the server at " + mount + " refused the setup";
    return false;
  }
  the_path = mount + "/hidraw0";
  const auto device = OpenOurs();
  if (!device) {
    error = "cannot open " + the_path;
    return false;
  }
  the_report_length = device->FeatureReportLength();
  if (the_report_length < 2 || the_report_length > device::kReportBufferSize) {
    error = "no usable report length on " + the_path;
    return false;
  }
  return true;
}

}  // namespace
}  // namespace nptarvik6::bench

int main(int argc, char** argv) {
  using namespace nptarvik6::bench;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  Workspace workspace;
  the_workspace = &workspace;
  std::string error;
  if (!workspace.Open(error) || !PrepareKey(error)) {
    std::fprintf(stderr, "hidraw_bench: %s\n", error.c_str());
    return 1;
  }
  if (hid_init() != 0) {
    std::fprintf(stderr, "hidraw_bench: hid_init failed\n");
    return 1;
  }

  for (const Case& c : Cases()) {
    benchmark::RegisterBenchmark(c.name, [&c](benchmark::State& state) { RunCase(state, c); })
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("summary/interleaved", Interleaved)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  hid_exit();
  the_workspace = nullptr;
  workspace.Close();
  return any_failed ? 1 : 0;
}
