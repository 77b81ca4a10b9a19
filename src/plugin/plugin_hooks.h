// The plug-in hooks the browser calls per instance, and the filling of the
// browser's plug-in table with them.
#pragma once

#include "npapi/npapi.h"

namespace nptarvik6::plugin {

// Stores the hooks; leaves size, version and javaClass as the browser set them.
NPError FillPluginFuncs(NPPluginFuncs* table);

NPError NPP_New(NPMIMEType type, NPP instance, uint16_t mode, int16_t argc, char* argn[],
                char* argv[], NPSavedData* saved);
NPError NPP_Destroy(NPP instance, NPSavedData** save);
NPError NPP_SetWindow(NPP instance, NPWindow* window);
NPError NPP_GetValue(NPP instance, NPPVariable variable, void* value);
int16_t NPP_HandleEvent(NPP instance, void* event);
int32_t NPP_WriteReady(NPP instance, NPStream* stream);
int32_t NPP_Write(NPP instance, NPStream* stream, int32_t offset, int32_t len, void* buffer);

// The name and description the plug-in answers with.
inline constexpr const char* kPluginName = "nptarvik6";
inline constexpr const char* kPluginDescription = "nptarvik6 plugin";

}  // namespace nptarvik6::plugin
