/*
 * Connects the browser's per-instance calls to a PluginInstance kept in the handle's pdata.
 * NPP_New registers the handle as live and then creates the PluginInstance. NPP_Destroy shuts and
 * deletes it, clears pdata and unregisters the handle. The other hooks check for a null handle or
 * pdata before use, and stream data is taken in full and dropped.
 */
#include "plugin/plugin_hooks.h"

#include <new>

#include "plugin/live_instances.h"
#include "plugin/plugin_instance.h"

namespace nptarvik6::plugin {
namespace {

// NPP_WriteReady reports this as the amount the plug-in can take, and NPP_Write returns len,
// claiming every byte it is offered.
constexpr int32_t kWriteReadyBytes = 0x0FFFFFFF;

// Needs a non-null handle. Gives null before NPP_New stores the object and after NPP_Destroy
// clears it.
PluginInstance* InstanceOf(NPP instance) { return static_cast<PluginInstance*>(instance->pdata); }

// Streams are accepted and ignored.
NPError IgnoreStream(NPP instance) {
  return instance == nullptr ? NPERR_INVALID_INSTANCE_ERROR : NPERR_NO_ERROR;
}

NPError NPP_NewStream(NPP instance, NPMIMEType, NPStream*, NPBool, uint16_t*) {
  return IgnoreStream(instance);
}

NPError NPP_DestroyStream(NPP instance, NPStream*, NPReason) { return IgnoreStream(instance); }

NPError NPP_SetValue(NPP instance, NPNVariable, void*) { return IgnoreStream(instance); }

void NPP_StreamAsFile(NPP, NPStream*, const char*) {}
void NPP_Print(NPP, NPPrint*) {}
void NPP_URLNotify(NPP, const char*, NPReason, void*) {}

}  // namespace

NPError FillPluginFuncs(NPPluginFuncs* table) {
  if (table == nullptr) return NPERR_INVALID_FUNCTABLE_ERROR;
  table->newp = NPP_New;
  table->destroy = NPP_Destroy;
  table->setwindow = NPP_SetWindow;
  table->newstream = NPP_NewStream;
  table->destroystream = NPP_DestroyStream;
  table->asfile = NPP_StreamAsFile;
  table->writeready = NPP_WriteReady;
  table->write = NPP_Write;
  table->print = NPP_Print;
  table->event = NPP_HandleEvent;
  table->urlnotify = NPP_URLNotify;
  table->getvalue = NPP_GetValue;
  table->setvalue = NPP_SetValue;
  return NPERR_NO_ERROR;
}

NPError NPP_New(NPMIMEType, NPP instance, uint16_t, int16_t, char*[], char*[], NPSavedData*) {
  if (instance == nullptr) return NPERR_INVALID_INSTANCE_ERROR;
  // AddLiveInstance can throw bad_alloc, which is caught so no exception crosses back into the
  // browser's C caller. The handle is registered before the constructor runs, so it already counts
  // as live during construction.
  try {
    AddLiveInstance(instance);
  } catch (const std::bad_alloc&) {
    return NPERR_OUT_OF_MEMORY_ERROR;
  }
  auto* plugin_instance = new (std::nothrow) PluginInstance(instance);
  // Undoes the registration, so a failed NPP_New leaves no live entry behind.
  if (plugin_instance == nullptr) {
    RemoveLiveInstance(instance);
    return NPERR_OUT_OF_MEMORY_ERROR;
  }
  instance->pdata = plugin_instance;
  return NPERR_NO_ERROR;
}

NPError NPP_Destroy(NPP instance, NPSavedData**) {
  if (instance == nullptr) return NPERR_INVALID_INSTANCE_ERROR;
  if (PluginInstance* plugin_instance = InstanceOf(instance)) {
    plugin_instance->Shut();
    delete plugin_instance;
    // No later hook may reach the freed instance.
    instance->pdata = nullptr;
  }
  // Runs even when pdata was already null, so the handle always stops counting as live, and
  // scripted objects left behind stop creating objects for it.
  RemoveLiveInstance(instance);
  return NPERR_NO_ERROR;
}

NPError NPP_SetWindow(NPP instance, NPWindow* window) {
  if (instance == nullptr) return NPERR_INVALID_INSTANCE_ERROR;
  PluginInstance* plugin_instance = InstanceOf(instance);
  if (window == nullptr || plugin_instance == nullptr) return NPERR_GENERIC_ERROR;
  // Init runs once, on the first window that has a native handle. Later windows are accepted but
  // change nothing.
  if (!plugin_instance->IsInitialized() && window->window != nullptr) {
    plugin_instance->Init(window);
  }
  return NPERR_NO_ERROR;
}

NPError NPP_GetValue(NPP instance, NPPVariable variable, void* value) {
  if (instance == nullptr) return NPERR_INVALID_INSTANCE_ERROR;
  PluginInstance* plugin_instance = InstanceOf(instance);
  if (plugin_instance == nullptr || value == nullptr) return NPERR_GENERIC_ERROR;
  switch (variable) {
    case NPPVpluginNameString:
      *static_cast<const char**>(value) = kPluginName;
      return NPERR_NO_ERROR;
    case NPPVpluginDescriptionString:
      *static_cast<const char**>(value) = kPluginDescription;
      return NPERR_NO_ERROR;
    // GetScriptableObject adds a reference for the browser to own. If creation failed, null is
    // stored and the call still reports success.
    case NPPVpluginScriptableNPObject:
      *static_cast<NPObject**>(value) = plugin_instance->GetScriptableObject();
      return NPERR_NO_ERROR;
    default:
      return NPERR_GENERIC_ERROR;
  }
}

// Reports 0 whether or not the instance received the event.
int16_t NPP_HandleEvent(NPP instance, void* event) {
  if (instance != nullptr && InstanceOf(instance) != nullptr) {
    InstanceOf(instance)->HandleEvent(event);
  }
  return 0;
}

int32_t NPP_WriteReady(NPP instance, NPStream*) {
  return instance == nullptr ? NPERR_INVALID_INSTANCE_ERROR : kWriteReadyBytes;
}

int32_t NPP_Write(NPP instance, NPStream*, int32_t, int32_t len, void*) {
  return instance == nullptr ? NPERR_INVALID_INSTANCE_ERROR : len;
}

}  // namespace nptarvik6::plugin
