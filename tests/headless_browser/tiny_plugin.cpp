/*
 * Implements a test plug-in that lives in the test program. Initialize stores the host's function
 * table in npn and installs New, Destroy and GetValue; Shutdown clears npn. Each instance keeps an
 * Instance in pdata, and GetValue lazily creates one Probe per instance. The probe hooks log every
 * call as text such as "invoke(echo)" into the shared record, which also keeps arguments and
 * deallocation counts until Reset replaces it.
 */
#include "tiny_plugin.h"

#include <cstring>

namespace nptarvik6::headless::tiny {

// Null until Initialize and again after Shutdown; Name, Copy, Destroy and GetValue dereference it,
// so they can only run between those two calls.
NPNetscapeFuncs* npn = nullptr;
Record record;

// Assigning a fresh Record empties hooks and arguments and puts deallocations back to zero.
void Reset() { record = Record(); }

namespace {

// A string identifier gives its UTF-8 name, copied before the host's block is freed with memfree.
// When utf8fromidentifier returns null, the identifier is read as an integer, so 3 becomes "#3".
std::string Name(NPIdentifier id) {
  NPUTF8* utf8 = npn->utf8fromidentifier(id);
  if (utf8 == nullptr) return "#" + std::to_string(npn->intfromidentifier(id));
  std::string name(utf8);
  npn->memfree(utf8);
  return name;
}

// HasMethod answers from this list. Invoke still returns false for a listed name with the wrong
// argument count, such as echo with two arguments, and for fail, which has no branch there.
bool IsMethod(const std::string& name) {
  return name == "record" || name == "echo" || name == "fail" || name == "staticString" ||
         name == "noReference" || name == "overread";
}

NPObject* Allocate(NPP, NPClass*) { return new Probe; }

// Counts each destroyed probe before deleting it, so tests can tell exactly when the last
// reference went.
void Deallocate(NPObject* object) {
  ++record.deallocations;
  delete static_cast<Probe*>(object);
}

bool HasMethod(NPObject*, NPIdentifier id) {
  const std::string name = Name(id);
  record.hooks.push_back("hasMethod(" + name + ")");
  return IsMethod(name);
}

// The struct copy brings the type and scalars. A string then gets its own memalloc block, so
// releasing the result frees this block and not the argument's. An object gets one extra
// reference.
void Copy(const NPVariant& from, NPVariant* to) {
  *to = from;
  if (from.type == NPVariantType_String) {
    const uint32_t length = from.value.stringValue.UTF8Length;
    auto* chars = static_cast<char*>(npn->memalloc(length));
    std::memcpy(chars, from.value.stringValue.UTF8Characters, length);
    to->value.stringValue.UTF8Characters = chars;
  } else if (from.type == NPVariantType_Object) {
    npn->retainobject(from.value.objectValue);
  }
}

// Logs, then dispatches on the name. Each handled call returns true; unknown names and wrong
// counts return false and leave result unwritten.
bool Invoke(NPObject* object, NPIdentifier id, const NPVariant* args, uint32_t count,
            NPVariant* result) {
  const std::string name = Name(id);
  record.hooks.push_back("invoke(" + name + ")");
  if (name == "record") {
    // Accepts any count, including zero. Strings are copied by their explicit length, so whether a
    // terminator follows does not matter.
    for (uint32_t i = 0; i < count; ++i) {
      SeenArgument seen;
      seen.type = args[i].type;
      if (seen.type == NPVariantType_Int32) seen.int32 = args[i].value.intValue;
      if (seen.type == NPVariantType_Double) seen.number = args[i].value.doubleValue;
      if (seen.type == NPVariantType_Object) seen.object = args[i].value.objectValue;
      if (seen.type == NPVariantType_String) {
        seen.length = args[i].value.stringValue.UTF8Length;
        seen.text.assign(args[i].value.stringValue.UTF8Characters, seen.length);
      }
      record.arguments.push_back(seen);
    }
    return true;
  }
  if (name == "echo" && count == 1) {
    Copy(args[0], result);
    return true;
  }
  if (name == "overread" && count == 1) {
    const NPString& text = args[0].value.stringValue;
    volatile char past_the_end = text.UTF8Characters[text.UTF8Length];
    (void)past_the_end;
    return true;
  }
  if (name == "staticString") {
    result->type = NPVariantType_String;
    result->value.stringValue = NPString{"static", 6};
    return true;
  }
  // Returns the probe without the retain that Copy would add.
  if (name == "noReference") {
    result->type = NPVariantType_Object;
    result->value.objectValue = object;
    return true;
  }
  return false;
}

bool InvokeDefault(NPObject*, const NPVariant*, uint32_t, NPVariant* result) {
  record.hooks.push_back("invokeDefault");
  result->type = NPVariantType_Int32;
  result->value.intValue = 1;
  return true;
}

bool HasProperty(NPObject*, NPIdentifier id) {
  const std::string name = Name(id);
  record.hooks.push_back("hasProperty(" + name + ")");
  return name == "value";
}

bool GetProperty(NPObject* object, NPIdentifier id, NPVariant* result) {
  record.hooks.push_back("getProperty(" + Name(id) + ")");
  result->type = NPVariantType_Int32;
  result->value.intValue = static_cast<Probe*>(object)->value;
  return true;
}

// Only Int32 is stored. Any other type, e.g. Double 7.0, returns false and value keeps its old
// number.
bool SetProperty(NPObject* object, NPIdentifier id, const NPVariant* value) {
  record.hooks.push_back("setProperty(" + Name(id) + ")");
  if (value->type != NPVariantType_Int32) return false;
  static_cast<Probe*>(object)->value = value->value.intValue;
  return true;
}

bool Construct(NPObject*, const NPVariant*, uint32_t, NPVariant* result) {
  record.hooks.push_back("construct");
  result->type = NPVariantType_Int32;
  result->value.intValue = 2;
  return true;
}

struct Instance {
  NPObject* scriptable = nullptr;
};

NPError New(NPMIMEType, NPP npp, uint16_t, int16_t, char*[], char*[], NPSavedData*) {
  npp->pdata = new Instance;
  return NPERR_NO_ERROR;
}

// Drops only this instance's own reference. Clearing pdata keeps later calls from reaching the
// deleted Instance.
NPError Destroy(NPP npp, NPSavedData**) {
  auto* instance = static_cast<Instance*>(npp->pdata);
  if (instance->scriptable != nullptr) npn->releaseobject(instance->scriptable);
  delete instance;
  npp->pdata = nullptr;
  return NPERR_NO_ERROR;
}

// Each successful call returns the same probe plus one reference for the caller, so two calls need
// two releases. A failed createobject leaves value unwritten and lets a later call try again.
NPError GetValue(NPP npp, NPPVariable variable, void* value) {
  if (variable != NPPVpluginScriptableNPObject) return NPERR_GENERIC_ERROR;
  auto* instance = static_cast<Instance*>(npp->pdata);
  if (instance->scriptable == nullptr) {
    instance->scriptable = npn->createobject(npp, &probe_class);
    if (instance->scriptable == nullptr) return NPERR_OUT_OF_MEMORY_ERROR;
  }
  *static_cast<NPObject**>(value) = npn->retainobject(instance->scriptable);
  return NPERR_NO_ERROR;
}

}  // namespace

NPClass probe_class = {NP_CLASS_STRUCT_VERSION,
                       Allocate,
                       Deallocate,
                       nullptr,
                       HasMethod,
                       Invoke,
                       InvokeDefault,
                       HasProperty,
                       GetProperty,
                       SetProperty,
                       nullptr,
                       nullptr,
                       Construct};

// Same hooks, but the version predates construct, so a host reading the version should ignore the
// filled construct slot.
NPClass old_probe_class = {NP_CLASS_STRUCT_VERSION_ENUM,
                           Allocate,
                           Deallocate,
                           nullptr,
                           HasMethod,
                           Invoke,
                           InvokeDefault,
                           HasProperty,
                           GetProperty,
                           SetProperty,
                           nullptr,
                           nullptr,
                           Construct};

// Must run before any probe exists. Only newp, destroy and getvalue are filled; the other plugin
// entries stay as the caller left them.
NPError Initialize(NPNetscapeFuncs* browser, NPPluginFuncs* plugin) {
  npn = browser;
  plugin->newp = New;
  plugin->destroy = Destroy;
  plugin->getvalue = GetValue;
  return NPERR_NO_ERROR;
}

NPError NPTARVIK6_ENTRY_CALL Shutdown() {
  npn = nullptr;
  return NPERR_NO_ERROR;
}

}  // namespace nptarvik6::headless::tiny
