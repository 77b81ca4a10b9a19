// Everything a method wrapper reaches beyond its object: the keys (bus and
// lock), the code page of the system's texts, and the browser's allocator for
// text results.
#pragma once

#include "device/key_operations.h"
#include "npapi/npapi.h"
#include "platform/code_page.h"

namespace nptarvik6::methods {

struct MethodEnvironment {
  device::KeyContext key;
  platform::CodePage& code_page;
  NPN_MemAllocProcPtr browser_alloc;
};

}  // namespace nptarvik6::methods
