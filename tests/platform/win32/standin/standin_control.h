// What the stand-in hid.dll exports beside the hid.dll calls: how a test
// describes the devices that the stand-in setupapi.dll lists and hid.dll
// serves, and how setupapi.dll reads that list. Both DLLs replace the
// system's under Wine for the test programs that sit next to them (Wine's
// DLL overrides), so the product's device-list route of discovery runs
// through exactly the calls it makes on Windows.
#pragma once

#include <cstddef>

extern "C" {

// Replaces the devices with those of `description`, one per line (or
// separated by ';'), in list order: the virtual bus's setup language (key,
// foreign, unopenable, fault) plus these lines of the stand-in's own:
//
//   list-fails        SetupDiGetClassDevsA cannot make the device list
//   ends-on-success   the end of the list comes from a call that succeeds
//                     and leaves ERROR_NO_MORE_ITEMS (as some systems do)
//   detail-fails N    the interface details of the N-th device cannot be read
//   long-path N       the N-th device's interface path is 300 characters long
//
// Each openable device gets an interface path of its own
// ("\\?\hid#vid_VVVV&pid_PPPP#standin&...#{HID class}") and an entry in the
// Wine prefix's dosdevices folder, so that CreateFileA opens that path.
// Returns 0, or -1 with the reason in `error`.
typedef int (*StandInSetupFunction)(const char* description, char* error, size_t error_size);

// One member of the device list, as setupapi.dll hands it out.
struct StandInInterface {
  char path[320];
  int detail_fails;
};

// Copies up to `capacity` members into `members`; returns their number, or -1
// when the list cannot be made. `ends_on_success` is set as described above.
typedef int (*StandInListFunction)(StandInInterface* members, int capacity, int* ends_on_success);

// Blocks of preparsed data handed out and not yet freed.
typedef int (*StandInCountFunction)();
}

inline constexpr char kStandInSetup[] = "nptarvik6_standin_setup";
inline constexpr char kStandInList[] = "nptarvik6_standin_list";
inline constexpr char kStandInPreparsedBlocks[] = "nptarvik6_standin_preparsed_blocks";
// Exported by setupapi.dll: device lists made and not yet destroyed, and the
// number of calls refused for arguments Windows would refuse since last asked.
inline constexpr char kStandInOpenLists[] = "nptarvik6_standin_open_lists";
inline constexpr char kStandInRefusedCalls[] = "nptarvik6_standin_refused_calls";
