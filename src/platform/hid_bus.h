// The HID seam: how the OS-neutral device layer reaches USB HID devices. Each
// operating system (and the virtual key) implements it; nothing above this
// interface includes an OS header.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace nptarvik6::platform {

// A device path as discovery hands it out: a zero-terminated text in a
// 260-byte area (at most 259 characters). Paths that do not fit are never
// handed out.
inline constexpr size_t kKeyPathSize = 260;
using KeyPath = std::array<char, kKeyPathSize>;

inline std::string_view PathText(const KeyPath& path) {
  return std::string_view(path.data());  // NOLINT: always terminated
}

// Copies `text` into `path`; false (and `path` emptied) when it does not fit.
bool StorePath(std::string_view text, KeyPath& path);

struct HidAttributes {
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
};

// One open HID device. Closing is destruction.
class HidDevice {
 public:
  virtual ~HidDevice() = default;

  virtual bool GetAttributes(HidAttributes& attributes) = 0;

  // The length of the device's feature reports in bytes, counting the report ID
  // byte, as the device describes it now (asked on every exchange, never
  // cached); 0 when it cannot be read.
  virtual size_t FeatureReportLength() = 0;

  // Sends one whole feature report; report[0] is the report ID. False when the
  // device or driver refuses it or takes fewer bytes than given.
  virtual bool SetFeature(std::span<const uint8_t> report) = 0;

  // Fetches one feature report into `report`, whose byte 0 holds the report ID
  // asked for. False when nothing was delivered.
  virtual bool GetFeature(std::span<uint8_t> report) = 0;
};

class HidBus {
 public:
  virtual ~HidBus() = default;

  // Writes the path of the index-th attached key (vendor and product 0x3689),
  // counted from 0 in the bus's own enumeration order. Which devices take no
  // index is each bus's own rule, per OS: devices of other vendors or
  // products never take one, nor do paths that do not fit a KeyPath; Linux
  // and Windows' device list skip devices that cannot be opened or queried,
  // but a failed detail fetch ends the Windows device-list search, and the
  // Windows registry route never opens a device, so it may give the path of
  // a key that is not plugged in. A negative index is never found. The
  // content of `path` is undefined when this returns false.
  virtual bool FindKeyPath(int32_t index, KeyPath& path) = 0;

  // Opens `path` for reading and writing; null when it cannot be opened.
  virtual std::unique_ptr<HidDevice> Open(std::string_view path) = 0;
};

inline constexpr uint16_t kKeyVendorId = 0x3689;
inline constexpr uint16_t kKeyProductId = 0x3689;

}  // namespace nptarvik6::platform
