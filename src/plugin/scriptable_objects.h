// The scripted object classes. Objects are created only through the browser's
// NPN_CreateObject, which calls the class record's allocate hook, and destroyed
// only when the browser's reference count ends. No object holds references of
// its own.
#pragma once

#include "methods/object_state.h"
#include "npapi/npapi.h"

namespace nptarvik6::plugin {

class ScriptablePluginObjectBase : public NPObject {
 public:
  explicit ScriptablePluginObjectBase(NPP npp);
  virtual ~ScriptablePluginObjectBase() = default;

  virtual void Invalidate() {}
  virtual bool HasMethod(NPIdentifier) { return false; }
  virtual bool Invoke(NPIdentifier, const NPVariant*, uint32_t, NPVariant*) { return false; }
  virtual bool InvokeDefault(const NPVariant*, uint32_t, NPVariant*) { return false; }
  virtual bool HasProperty(NPIdentifier) { return false; }
  virtual bool GetProperty(NPIdentifier, NPVariant*) { return false; }
  // Assignments to LastError are accepted and ignored; all others refused.
  virtual bool SetProperty(NPIdentifier name, const NPVariant* value);
  virtual bool RemoveProperty(NPIdentifier) { return false; }
  virtual bool Enumerate(NPIdentifier**, uint32_t*) { return false; }
  virtual bool Construct(const NPVariant*, uint32_t, NPVariant*) { return false; }

 protected:
  NPP npp_;
};

// The object pages script: 32 methods, LastError and PluginType.
class ScriptablePluginObject : public ScriptablePluginObjectBase {
 public:
  using ScriptablePluginObjectBase::ScriptablePluginObjectBase;

  bool HasMethod(NPIdentifier name) override;
  bool Invoke(NPIdentifier name, const NPVariant* args, uint32_t arg_count,
              NPVariant* result) override;
  bool InvokeDefault(const NPVariant* args, uint32_t arg_count, NPVariant* result) override;
  bool HasProperty(NPIdentifier name) override;
  bool GetProperty(NPIdentifier name, NPVariant* result) override;

  const methods::ObjectState& state() const { return state_; }

 private:
  methods::ObjectState state_;
};

// What PluginType gives: an object that only constructs more of itself.
class ConstructablePluginObject : public ScriptablePluginObjectBase {
 public:
  using ScriptablePluginObjectBase::ScriptablePluginObjectBase;

  bool Construct(const NPVariant* args, uint32_t arg_count, NPVariant* result) override;
};

NPClass* ScriptablePluginObjectClass();
NPClass* ConstructablePluginObjectClass();

}  // namespace nptarvik6::plugin
