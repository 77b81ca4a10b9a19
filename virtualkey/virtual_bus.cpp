/*
 * Simulates a HID bus in memory, where each device is either a virtual key that answers feature
 * reports through VirtualKey or a foreign device that answers zeros. Open finds a device by path
 * and returns a Handle. Each Handle call takes the bus mutex, checks the bus generation, applies
 * any queued fault and records the exchange in a bounded log. Reset bumps the generation, so
 * handles opened earlier fail instead of reaching the new devices. Log records carry report bytes
 * and are wiped whenever they are dropped.
 */
#include "virtualkey/virtual_bus.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <thread>

#include "codec/secure_wipe.h"

namespace nptarvik6::virtualkey {
namespace {
// The byte a kWrongAcknowledge fault overwrites in a fetched report; reports of 8 bytes or fewer
// are returned unchanged.
constexpr size_t kAcknowledgeOffset = 8;
constexpr uint8_t kWrongAcknowledge = 0x54;
}  // namespace

// Entries are held by pointer in devices_; their index is both the log's device number and the
// Handle's key.
struct VirtualBus::Device {
  std::string path;
  platform::HidAttributes attributes;
  bool openable = true;
  std::optional<VirtualKey> key;  // empty for a foreign device
  size_t foreign_report_length = kDefaultFeatureReportLength;
  // skip is how many matching steps pass before the fault fires; faults are kept in injection
  // order.
  struct PendingFault {
    FaultKind kind;
    int skip;
  };
  std::vector<PendingFault> faults;

  size_t ReportLength() const {
    return key ? key->config().feature_report_length : foreign_report_length;
  }
};

class VirtualBus::Handle : public platform::HidDevice {
 public:
  Handle(VirtualBus& bus, size_t device)
      : bus_(bus), device_(device), generation_(bus.generation_) {}

  // Takes the bus lock, so a handle must not be destroyed by code that already holds it; a close
  // is recorded even when the bus was reset since the open.
  ~Handle() override {
    std::lock_guard lock(bus_.mutex_);
    --bus_.open_handles_;
    bus_.RecordLocked(ExchangeRecord::Kind::kClose, device_, {}, true);
  }

  bool GetAttributes(platform::HidAttributes& attributes) override {
    std::lock_guard lock(bus_.mutex_);
    if (!Exists()) return false;
    attributes = bus_.devices_[device_]->attributes;
    return true;
  }

  // Counts every query, including those on a reset bus, which get 0.
  size_t FeatureReportLength() override {
    std::lock_guard lock(bus_.mutex_);
    ++bus_.length_queries_;
    return Exists() ? bus_.devices_[device_]->ReportLength() : 0;
  }

  bool SetFeature(std::span<const uint8_t> report) override {
    const bool ok = SetFeatureLocked(report);
    // The pause runs after the lock is released, so other handles can exchange reports while this
    // one sleeps.
    bus_.PauseAfterReport();
    return ok;
  }

  bool GetFeature(std::span<uint8_t> report) override {
    const bool ok = GetFeatureLocked(report);
    bus_.PauseAfterReport();
    return ok;
  }

 private:
  // The bus may have been reset since this handle was opened.
  bool Exists() const { return generation_ == bus_.generation_ && device_ < bus_.devices_.size(); }

  bool SetFeatureLocked(std::span<const uint8_t> report) {
    std::lock_guard lock(bus_.mutex_);
    if (!Exists()) return false;
    Device& device = *bus_.devices_[device_];
    FaultKind fault{};
    // A driver takes only reports of exactly the device's report length.
    const bool ok =
        report.size() == device.ReportLength() && !bus_.ApplyFault(device, Step::kSend, fault);
    bus_.RecordLocked(ExchangeRecord::Kind::kSetFeature, device_, report, ok);
    if (ok && device.key) device.key->HandleSetFeature(report);
    return ok;
  }

  bool GetFeatureLocked(std::span<uint8_t> report) {
    std::lock_guard lock(bus_.mutex_);
    if (!Exists()) return false;
    Device& device = *bus_.devices_[device_];
    FaultKind fault{};
    // Unlike a send, a fetch consults faults before the length check, so even a wrong-length fetch
    // fires or counts down a fetch fault.
    const bool faulted = bus_.ApplyFault(device, Step::kFetch, fault);
    bool ok =
        report.size() == device.ReportLength() && !(faulted && fault == FaultKind::kFetchFails);
    if (ok) {
      if (device.key) {
        device.key->HandleGetFeature(report);
      } else {
        std::fill(report.begin(), report.end(), 0);
      }
      // The status fault overwrites the first byte only after the key has filled the report.
      if (faulted && fault == FaultKind::kStatusRefused && !report.empty()) report[0] = 1;
      if (faulted && fault == FaultKind::kWrongAcknowledge && report.size() > kAcknowledgeOffset) {
        report[kAcknowledgeOffset] = kWrongAcknowledge;
      }
    }
    // A failed fetch is logged without bytes, since the buffer holds nothing the device produced.
    bus_.RecordLocked(ExchangeRecord::Kind::kGetFeature, device_,
                      ok ? std::span<const uint8_t>(report) : std::span<const uint8_t>(), ok);
    return ok;
  }

  VirtualBus& bus_;
  size_t device_;
  uint64_t generation_;
};

VirtualBus::VirtualBus() = default;

VirtualBus::~VirtualBus() {
  std::lock_guard lock(mutex_);
  WipeLogLocked();
}

void VirtualBus::Reset() {
  std::lock_guard lock(mutex_);
  // Handles compare this against the value they were opened with, so every older handle now fails.
  ++generation_;
  devices_.clear();
  WipeLogLocked();
  length_queries_ = 0;
}

void VirtualBus::RecordLocked(ExchangeRecord::Kind kind, size_t device,
                              std::span<const uint8_t> bytes, bool ok) {
  // With capacity 0 the log is off and nothing is kept.
  if (log_capacity_ == 0) return;
  while (log_.size() >= log_capacity_) DropOldestLocked();
  log_.push_back({kind, device, std::vector<uint8_t>(bytes.begin(), bytes.end()), ok});
}

void VirtualBus::DropOldestLocked() {
  codec::SecureWipe(std::span<uint8_t>(log_.front().bytes));
  log_.pop_front();
}

void VirtualBus::WipeLogLocked() {
  for (ExchangeRecord& record : log_) codec::SecureWipe(std::span<uint8_t>(record.bytes));
  log_.clear();
}

void VirtualBus::RequireLogLocked() const {
  if (log_capacity_ == 0) throw std::logic_error("the exchange log is off: call EnableLog first");
}

void VirtualBus::EnableLog(size_t capacity) {
  std::lock_guard lock(mutex_);
  // The capacity is at least 1, so EnableLog(0) keeps one record and enabling never leaves the log
  // off; shrinking drops the oldest records.
  log_capacity_ = std::max<size_t>(capacity, 1);
  while (log_.size() > log_capacity_) DropOldestLocked();
}

void VirtualBus::DisableLog() {
  std::lock_guard lock(mutex_);
  log_capacity_ = 0;
  WipeLogLocked();
}

bool VirtualBus::log_enabled() const {
  std::lock_guard lock(mutex_);
  return log_capacity_ != 0;
}

size_t VirtualBus::AddKey(const VirtualKeyConfig& config) {
  std::lock_guard lock(mutex_);
  auto device = std::make_unique<Device>();
  // The path holds the index at the time of adding, so the third device gets "vhid:2"; SetPath can
  // replace it with any text, and Open uses the first device whose path matches.
  device->path = "vhid:" + std::to_string(devices_.size());
  device->attributes = {platform::kKeyVendorId, platform::kKeyProductId};
  device->key.emplace(config);
  devices_.push_back(std::move(device));
  return devices_.size() - 1;
}

size_t VirtualBus::AddForeignDevice(uint16_t vendor_id, uint16_t product_id) {
  std::lock_guard lock(mutex_);
  auto device = std::make_unique<Device>();
  device->path = "vhid:" + std::to_string(devices_.size());
  device->attributes = {vendor_id, product_id};
  devices_.push_back(std::move(device));
  return devices_.size() - 1;
}

void VirtualBus::SetReportPause(std::chrono::microseconds pause) {
  std::lock_guard lock(mutex_);
  report_pause_ = pause;
}

// The pause is read under the lock but slept without it.
void VirtualBus::PauseAfterReport() const {
  std::chrono::microseconds pause;
  {
    std::lock_guard lock(mutex_);
    pause = report_pause_;
  }
  if (pause.count() > 0) std::this_thread::sleep_for(pause);
}

size_t VirtualBus::device_count() const {
  std::lock_guard lock(mutex_);
  return devices_.size();
}

void VirtualBus::SetPath(size_t device, std::string path) {
  std::lock_guard lock(mutex_);
  devices_.at(device)->path = std::move(path);
}

std::string VirtualBus::Path(size_t device) const {
  std::lock_guard lock(mutex_);
  return devices_.at(device)->path;
}

void VirtualBus::SetOpenable(size_t device, bool openable) {
  std::lock_guard lock(mutex_);
  devices_.at(device)->openable = openable;
}

void VirtualBus::InjectFault(size_t device, FaultKind kind, int skip) {
  std::lock_guard lock(mutex_);
  devices_.at(device)->faults.push_back({kind, skip});
}

// The caller must hold mutex_; an unknown index throws from at(), and a foreign device throws
// invalid_argument.
VirtualKey& VirtualBus::KeyLocked(size_t device) {
  Device& entry = *devices_.at(device);
  if (!entry.key) throw std::invalid_argument("not a virtual key");
  return *entry.key;
}

// At most one fault fires per call: the first matching fault with skip 0, which is then erased.
// Matching faults before it with skip above 0 count down; a later one with skip 0 is left for the
// next call. For example, fetch faults with skip 0 and skip 2 give a hit and leave one fault with
// skip 1.
bool VirtualBus::ApplyFault(Device& device, Step step, FaultKind& kind) {
  // Maps each fault kind to the step it acts on; every kind other than kOpenFails and kSendFails
  // belongs to the fetch.
  auto step_of = [](FaultKind fault) {
    switch (fault) {
      case FaultKind::kOpenFails:
        return Step::kOpen;
      case FaultKind::kSendFails:
        return Step::kSend;
      case FaultKind::kFetchFails:
      case FaultKind::kStatusRefused:
      case FaultKind::kWrongAcknowledge:
        break;
    }
    return Step::kFetch;
  };
  bool hit = false;
  for (auto it = device.faults.begin(); it != device.faults.end();) {
    if (step_of(it->kind) != step) {
      ++it;
      continue;
    }
    if (it->skip == 0 && !hit) {
      hit = true;
      kind = it->kind;
      it = device.faults.erase(it);
      continue;
    }
    if (it->skip > 0) --it->skip;
    ++it;
  }
  return hit;
}

// Returns a copy, which holds report bytes the caller must wipe; throws logic_error while the log
// is off.
std::vector<ExchangeRecord> VirtualBus::Log() const {
  std::lock_guard lock(mutex_);
  RequireLogLocked();
  return {log_.begin(), log_.end()};
}

// Leaves out open and close records, keeping only set and get exchanges in log order.
std::vector<ExchangeRecord> VirtualBus::Reports() const {
  std::lock_guard lock(mutex_);
  RequireLogLocked();
  std::vector<ExchangeRecord> reports;
  std::copy_if(log_.begin(), log_.end(), std::back_inserter(reports), [](const auto& record) {
    return record.kind == ExchangeRecord::Kind::kSetFeature ||
           record.kind == ExchangeRecord::Kind::kGetFeature;
  });
  return reports;
}

void VirtualBus::ClearLog() {
  std::lock_guard lock(mutex_);
  WipeLogLocked();
  // The length query counter restarts with the log, as it does in Reset.
  length_queries_ = 0;
}

size_t VirtualBus::OpenHandles() const {
  std::lock_guard lock(mutex_);
  return open_handles_;
}

size_t VirtualBus::LengthQueries() const {
  std::lock_guard lock(mutex_);
  return length_queries_;
}

// Only openable devices with the key's vendor and product IDs and a path shorter than kKeyPathSize
// are counted, and a foreign device added with those IDs counts too. With devices [key, unopenable
// key, key], index 1 selects the third.
bool VirtualBus::FindKeyPath(int32_t index, platform::KeyPath& path) {
  if (index < 0) return false;
  std::lock_guard lock(mutex_);
  int32_t seen = 0;
  for (const auto& device : devices_) {
    const bool is_key = device->attributes.vendor_id == platform::kKeyVendorId &&
                        device->attributes.product_id == platform::kKeyProductId;
    if (!device->openable || !is_key || device->path.size() >= platform::kKeyPathSize) continue;
    if (seen++ == index) return platform::StorePath(device->path, path);
  }
  return false;
}

std::unique_ptr<platform::HidDevice> VirtualBus::Open(std::string_view path) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < devices_.size(); ++i) {
    if (devices_[i]->path != path) continue;
    // Counted first, so that an open fault's skip counts every attempt.
    FaultKind fault{};
    const bool faulted = ApplyFault(*devices_[i], Step::kOpen, fault);
    // A refused open is logged as failed and not counted in open_handles_; a path with no device
    // returns null without a record.
    if (!devices_[i]->openable || faulted) {
      RecordLocked(ExchangeRecord::Kind::kOpenRefused, i, {}, false);
      return nullptr;
    }
    RecordLocked(ExchangeRecord::Kind::kOpen, i, {}, true);
    ++open_handles_;
    return std::make_unique<Handle>(*this, i);
  }
  return nullptr;
}

}  // namespace nptarvik6::virtualkey
