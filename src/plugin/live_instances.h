// The instance handles the browser has not destroyed yet. Scripts may keep a
// scripted object after its instance is gone, and such an object must not hand
// the stale handle back to the browser.
#pragma once

#include "npapi/npapi.h"

namespace nptarvik6::plugin {

void AddLiveInstance(NPP instance);
void RemoveLiveInstance(NPP instance);
bool IsLiveInstance(NPP instance);

}  // namespace nptarvik6::plugin
