// The binding of the in-process plug-in the benchmarks drive.
#pragma once

#include "virtualkey/virtual_bus.h"

namespace nptarvik6::bench {

// The bus the plug-in sees; a benchmark puts its keys on it before the first
// call.
virtualkey::VirtualBus& BenchBus();

}  // namespace nptarvik6::bench
