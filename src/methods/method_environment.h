// Everything a method wrapper reaches beyond its object: the keys (bus and
// lock), the code page of the system's texts, and the allocator of text
// results: the browser's in the plug-in, since the browser frees them, and
// MethodCaller's own for every other caller.
#pragma once

#include "device/key_operations.h"
#include "npapi/npapi.h"
#include "platform/code_page.h"

namespace nptarvik6::methods {

struct MethodEnvironment {
  device::KeyContext key;
  platform::CodePage& code_page;
  NPN_MemAllocProcPtr allocate_text;
};

}  // namespace nptarvik6::methods
