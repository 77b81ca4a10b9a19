// The system a product runs on: the HID bus its keys are on, the lock that
// serializes their traffic across the user's processes, and the code page of
// the texts they store. Each system makes that choice once, in its own folder
// (linux/ and win32/ here, the virtual bus's in virtualkey/), as one CMake
// target: nptarvik6_system_linux, nptarvik6_system_win32 or
// nptarvik6_system_virtual (nptarvik6_system_native names the first or the
// second, whichever the build's operating system has). Every product links
// exactly one of them; two in one product fail to link.
#pragma once

#include "platform/code_page.h"
#include "platform/device_lock.h"
#include "platform/hid_bus.h"

namespace nptarvik6::platform {

struct SystemBinding {
  HidBus& bus;
  DeviceLock& lock;
  CodePage& code_page;
};

// The product's system, made on first use and kept until the process ends.
// Defined by the system target the product links (tests that link the plug-in
// frame without one define their own).
const SystemBinding& BoundSystem();

// The operating system's own lock and code page around `bus`, so that a system
// on another bus (the virtual one) locks and converts exactly as the
// operating system's products do. Defined by the operating system's platform
// library; the lock and code page are made on first use and kept until the
// process ends, one of each whatever the bus.
SystemBinding NativeBinding(HidBus& bus);

}  // namespace nptarvik6::platform
