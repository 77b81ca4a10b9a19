// What a product binds the plug-in to at build time: the HID bus its keys are
// on, the lock that serializes their traffic and the code page of its texts.
// Each plug-in library defines ProductBinding() exactly once.
#pragma once

#include "platform/code_page.h"
#include "platform/device_lock.h"
#include "platform/hid_bus.h"

namespace nptarvik6::plugin {

struct Binding {
  platform::HidBus& bus;
  platform::DeviceLock& lock;
  platform::CodePage& code_page;
};

Binding& ProductBinding();

}  // namespace nptarvik6::plugin
