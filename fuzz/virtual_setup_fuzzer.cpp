// The virtual setup language, which the page runner, the demo and the virtual
// plug-in read from command lines and the environment. A mistake must leave
// the bus as it was and say why; whatever a setup makes must then survive the
// traffic a key operation would send it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "finding.h"
#include "virtualkey/virtual_setup.h"

namespace {

using namespace nptarvik6;

using fuzz::Check;

std::vector<std::string> Paths(const virtualkey::VirtualBus& bus) {
  std::vector<std::string> paths;
  for (size_t device = 0; device < bus.device_count(); ++device) paths.push_back(bus.Path(device));
  return paths;
}

// One request and one answer on every key the bus hands out, as the key
// operations exchange them.
void Exercise(virtualkey::VirtualBus& bus) {
  for (int32_t index = 0;; ++index) {
    platform::KeyPath path;
    if (!bus.FindKeyPath(index, path)) break;
    Check(index < static_cast<int32_t>(bus.device_count()), "more keys than devices");
    const auto device = bus.Open(platform::PathText(path));
    if (!device) continue;  // unopenable
    platform::HidAttributes attributes;
    Check(device->GetAttributes(attributes), "no attributes");
    Check(attributes.vendor_id == platform::kKeyVendorId &&
              attributes.product_id == platform::kKeyProductId,
          "a foreign device handed out as a key");
    const size_t length = device->FeatureReportLength();
    if (length == 0) continue;
    std::vector<uint8_t> report(length, 0);
    report[1 % length] = 0x01;  // some command byte
    device->SetFeature(report);
    std::vector<uint8_t> answer(length, 0);
    device->GetFeature(answer);
  }
  Check(bus.OpenHandles() == 0, "a handle stayed open");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view description(reinterpret_cast<const char*>(data), size);
  virtualkey::VirtualBus bus;
  std::string error;
  Check(virtualkey::ApplySetup("key; foreign vendor=1234 product=5678; key id=1:2", bus, error),
        "the starting setup failed");
  const std::vector<std::string> before = Paths(bus);
  error.clear();
  if (virtualkey::ApplySetup(description, bus, error)) {
    Exercise(bus);
  } else {
    Check(!error.empty(), "a refused setup without a reason");
    Check(Paths(bus) == before, "a refused setup changed the bus");
  }
  return 0;
}
