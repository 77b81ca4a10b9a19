// A tiny plug-in living inside the test program: just enough NPP hooks and one
// scriptable class to watch what the host hands over and to break rules on
// purpose. It reaches the host only through the table given to Initialize.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "npapi/npapi.h"

namespace nptarvik6::headless::tiny {

extern NPNetscapeFuncs* npn;

// An argument as the plug-in saw it during the call.
struct SeenArgument {
  NPVariantType type = NPVariantType_Void;
  int32_t int32 = 0;
  double number = 0;
  std::string text;
  uint32_t length = 0;
  NPObject* object = nullptr;
};

struct Probe : NPObject {
  int32_t value = 0;
};

// What the probe class recorded; reset by Reset().
struct Record {
  std::vector<std::string> hooks;  // "hasMethod(echo)", "invoke(echo)", ...
  std::vector<SeenArgument> arguments;
  int deallocations = 0;
};
extern Record record;
void Reset();

// Methods: record(...) keeps its arguments; echo(x) returns a copy of x as a
// well-behaved plug-in must (strings in NPN_MemAlloc blocks, objects
// retained); fail() returns false; staticString() returns a string that is not
// an NPN_MemAlloc block; noReference() returns itself without retaining;
// overread(s) reads the byte after the string, as a plug-in relying on a
// terminator would.
// Property: value (Int32).
extern NPClass probe_class;
// The same hooks with structVersion 2 (no construct for Gecko).
extern NPClass old_probe_class;

// Fills the plug-in table like NP_Initialize.
NPError Initialize(NPNetscapeFuncs* browser, NPPluginFuncs* plugin);
// With the entry points' calling convention, as PluginLibrary::shutdown expects.
NPError NPTARVIK6_ENTRY_CALL Shutdown();

}  // namespace nptarvik6::headless::tiny
