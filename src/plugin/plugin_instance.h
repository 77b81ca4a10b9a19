// One plug-in instance per embedding element. Construction registers the
// identifier table and exercises the page's window object; the instance keeps
// its own window object reference and the scriptable object it hands out.
#pragma once

#include "npapi/npapi.h"

namespace nptarvik6::plugin {

class PluginInstance {
 public:
  explicit PluginInstance(NPP npp);
  ~PluginInstance();
  PluginInstance(const PluginInstance&) = delete;
  PluginInstance& operator=(const PluginInstance&) = delete;

  // False when the window or its native handle is missing.
  bool Init(NPWindow* window);
  void Shut() { initialized_ = false; }
  bool IsInitialized() const { return initialized_; }
  int16_t HandleEvent(void*) { return 0; }

  // Creates the scriptable object on first request and hands out a new
  // reference on every request; null only when creation failed.
  NPObject* GetScriptableObject();

 private:
  void ExercisePage();

  NPP npp_;
  bool initialized_ = false;
  NPObject* scriptable_object_ = nullptr;
  // Held per instance, so two instances on one page never lose a reference.
  NPObject* window_object_ = nullptr;
};

}  // namespace nptarvik6::plugin
