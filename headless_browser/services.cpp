// The browser services (NPN_*) and the table that hands them to the plug-in.
// Each runs on the current session, never lets an exception reach the C code
// that called it, and reports a broken rule instead of acting on it.
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "headless_browser/browser_state.h"
#include "headless_browser/identifiers.h"

namespace nptarvik6::headless::internal {
namespace {

// Positions in the browser table.
enum Entry : int {
  // Numbered from 1, so each value is both the service's position in the table and its index in
  // kNames.
  kGetUrl = 1,
  kPostUrl,
  kRequestRead,
  kNewStream,
  kWrite,
  kDestroyStream,
  kStatus,
  kUserAgent,
  kMemAlloc,
  kMemFree,
  kMemFlush,
  kReloadPlugins,
  kGetJavaEnv,
  kGetJavaPeer,
  kGetUrlNotify,
  kPostUrlNotify,
  kGetValue,
  kSetValue,
  kInvalidateRect,
  kInvalidateRegion,
  kForceRedraw,
  kGetStringIdentifier,
  kGetStringIdentifiers,
  kGetIntIdentifier,
  kIdentifierIsString,
  kUtf8FromIdentifier,
  kIntFromIdentifier,
  kCreateObject,
  kRetainObject,
  kReleaseObject,
  kInvoke,
  kInvokeDefault,
  kEvaluate,
  kGetProperty,
  kSetProperty,
  kRemoveProperty,
  kHasProperty,
  kHasMethod,
  kReleaseVariantValue,
  kSetException,
  kPushPopupsEnabledState,
  kPopPopupsEnabledState,
  kEnumerate,
  kPluginThreadAsyncCall,
  kConstruct,
  kGetValueForUrl,
  kSetValueForUrl,
  kGetAuthenticationInfo,
  kScheduleTimer,
  kUnscheduleTimer,
  kPopUpContextMenu,
  kConvertPoint,
  kHandleEvent,
  kUnfocusInstance,
  kUrlRedirectResponse,
  kInitAsyncSurface,
  kFinalizeAsyncSurface,
  kSetCurrentAsyncSurface,
};
// Adding a service without changing kTableEntries, or the reverse, fails to compile here.
static_assert(kSetCurrentAsyncSurface == kTableEntries);

// Indexed by Entry; slot 0 is the name ServiceName gives for any number outside 1 to
// kTableEntries.
constexpr const char* kNames[kTableEntries + 1] = {
    "?",
    "NPN_GetURL",
    "NPN_PostURL",
    "NPN_RequestRead",
    "NPN_NewStream",
    "NPN_Write",
    "NPN_DestroyStream",
    "NPN_Status",
    "NPN_UserAgent",
    "NPN_MemAlloc",
    "NPN_MemFree",
    "NPN_MemFlush",
    "NPN_ReloadPlugins",
    "NPN_GetJavaEnv",
    "NPN_GetJavaPeer",
    "NPN_GetURLNotify",
    "NPN_PostURLNotify",
    "NPN_GetValue",
    "NPN_SetValue",
    "NPN_InvalidateRect",
    "NPN_InvalidateRegion",
    "NPN_ForceRedraw",
    "NPN_GetStringIdentifier",
    "NPN_GetStringIdentifiers",
    "NPN_GetIntIdentifier",
    "NPN_IdentifierIsString",
    "NPN_UTF8FromIdentifier",
    "NPN_IntFromIdentifier",
    "NPN_CreateObject",
    "NPN_RetainObject",
    "NPN_ReleaseObject",
    "NPN_Invoke",
    "NPN_InvokeDefault",
    "NPN_Evaluate",
    "NPN_GetProperty",
    "NPN_SetProperty",
    "NPN_RemoveProperty",
    "NPN_HasProperty",
    "NPN_HasMethod",
    "NPN_ReleaseVariantValue",
    "NPN_SetException",
    "NPN_PushPopupsEnabledState",
    "NPN_PopPopupsEnabledState",
    "NPN_Enumerate",
    "NPN_PluginThreadAsyncCall",
    "NPN_Construct",
    "NPN_GetValueForURL",
    "NPN_SetValueForURL",
    "NPN_GetAuthenticationInfo",
    "NPN_ScheduleTimer",
    "NPN_UnscheduleTimer",
    "NPN_PopUpContextMenu",
    "NPN_ConvertPoint",
    "NPN_HandleEvent",
    "NPN_UnfocusInstance",
    "NPN_URLRedirectResponse",
    "NPN_InitAsyncSurface",
    "NPN_FinalizeAsyncSurface",
    "NPN_SetCurrentAsyncSurface",
};

// Runs `body` on the current session. Off the browser's thread the service
// fails without touching the books, since nothing guards them.
template <typename R, typename F>
R Enter(Entry entry, R fallback, F&& body) noexcept {
  // With no current session there is nowhere to report anything, so the call gets the fallback
  // silently.
  BrowserState* session = BrowserState::Current();
  if (session == nullptr) return fallback;
  if (std::this_thread::get_id() != session->thread) {
    session->Violation(kNames[entry], ": called off the browser's thread");
    return fallback;
  }
  try {
    // Counted before the size check, so a call beyond the declared table still shows in the
    // counts.
    session->CountService(entry);
    // A call past the table size the plug-in was given is reported, but the service still runs.
    if (!session->TableIncludes(entry)) {
      session->Violation(kNames[entry], ": beyond the size of the table the browser passed (" +
                                            std::to_string(session->options.table_size) + ")");
    }
    return body(*session);
  } catch (...) {
    session->Violation(kNames[entry], ": host failure");
    return fallback;
  }
}

// Only identifiers the host itself handed out pass; any other pointer is reported.
bool CheckName(BrowserState& s, Entry entry, NPIdentifier name) {
  if (FindIdentifier(name) != nullptr) return true;
  s.Violation(kNames[entry], ": the name is not an NPIdentifier");
  return false;
}

bool CheckArguments(BrowserState& s, Entry entry, const NPVariant* args, uint32_t count) {
  // A null array is accepted only with a count of zero; after that each argument is checked in
  // order, and the first bad one ends the check.
  if (args == nullptr && count != 0) {
    s.Violation(kNames[entry], ": null arguments with a count of " + std::to_string(count));
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (!s.CheckVariant(args[i], kNames[entry])) return false;
  }
  return true;
}

// Checks shared by the services that act on an object for an instance. Both
// are checked so that both faults are reported.
bool CheckTarget(BrowserState& s, Entry entry, NPP npp, NPObject* object) {
  const bool instance_ok = s.CheckInstance(npp, kNames[entry]);
  const bool object_ok = s.CheckObject(object, kNames[entry]);
  return instance_ok && object_ok;
}

// Services with a result write Void first, as WebKit and Chromium do, so a
// failed call never leaves garbage for the plug-in to release.
bool PrepareResult(BrowserState& s, Entry entry, NPVariant* result) {
  if (result == nullptr) {
    s.Violation(kNames[entry], ": null result pointer");
    return false;
  }
  ClearVariant(*result);
  return true;
}

// Each message is kept, in order, in statuses.
void Status(NPP, const char* message) {
  Enter(kStatus, 0, [&](BrowserState& s) {
    if (message == nullptr) {
      s.Violation(kNames[kStatus], ": null message");
    } else {
      s.statuses.emplace_back(message);
    }
    return 0;
  });
}

const char* UserAgent(NPP) {
  // Entered only for counting and the thread and table checks; the agent string is returned even
  // when Enter bails out.
  Enter(kUserAgent, 0, [](BrowserState&) { return 0; });
  return Browser::kUserAgent;
}

void* MemAlloc(uint32_t size) {
  // The session allocates and tracks the block as the plug-in's; without a session, or off the
  // browser's thread, the answer is nullptr.
  return Enter(kMemAlloc, static_cast<void*>(nullptr),
               [&](BrowserState& s) { return s.PluginAllocate(size); });
}

void MemFree(void* pointer) {
  Enter(kMemFree, 0, [&](BrowserState& s) {
    // Freeing nullptr is allowed and ignored; any other pointer is handed to the session under
    // this service's name.
    if (pointer != nullptr) s.Free(pointer, kNames[kMemFree]);
    return 0;
  });
}

uint32_t MemFlush(uint32_t) {
  // Nothing is cached, so the answer is always zero bytes freed.
  return Enter(kMemFlush, uint32_t{0}, [](BrowserState&) { return uint32_t{0}; });
}

NPError GetValue(NPP npp, NPNVariable variable, void* value) {
  return Enter(kGetValue, NPERR_GENERIC_ERROR, [&](BrowserState& s) -> NPError {
    // Only the window object is offered; any other variable is a plain failure, not a violation.
    if (variable != NPNVWindowNPObject) return NPERR_GENERIC_ERROR;
    if (value == nullptr) {
      s.Violation(kNames[kGetValue], ": null value pointer");
      return NPERR_INVALID_PARAM;
    }
    auto* out = static_cast<NPObject**>(value);
    *out = nullptr;
    // The output was cleared before this check, so a failed call leaves nullptr rather than stale
    // data.
    if (!s.CheckInstance(npp, kNames[kGetValue])) return NPERR_INVALID_INSTANCE_ERROR;
    // Options can turn the window object off, which gives a generic error as if the page had none.
    if (!s.options.window_object || s.window() == nullptr) return NPERR_GENERIC_ERROR;
    // The plug-in gets a reference of its own, counted as the plug-in's, which it must release.
    s.PluginRetain(s.window());
    *out = s.window();
    return NPERR_NO_ERROR;
  });
}

NPError SetValue(NPP, NPPVariable, void*) {
  return Enter(kSetValue, NPERR_GENERIC_ERROR, [](BrowserState& s) {
    // No plug-in variable is supported, so every call is reported.
    s.Violation("unexpected call to ", kNames[kSetValue]);
    return NPERR_GENERIC_ERROR;
  });
}

NPIdentifier GetStringIdentifier(const NPUTF8* name) {
  return Enter(kGetStringIdentifier, NPIdentifier{}, [&](BrowserState& s) -> NPIdentifier {
    if (name == nullptr) {
      s.Violation(kNames[kGetStringIdentifier], ": null name");
      return nullptr;
    }
    return InternString(name);
  });
}

void GetStringIdentifiers(const NPUTF8** names, int32_t count, NPIdentifier* identifiers) {
  Enter(kGetStringIdentifiers, 0, [&](BrowserState& s) {
    // A negative count, or a positive one with either array null, writes nothing; a count of 0
    // with null arrays is accepted.
    if (count < 0 || (count > 0 && (names == nullptr || identifiers == nullptr))) {
      s.Violation(kNames[kGetStringIdentifiers], ": bad arrays or count");
      return 0;
    }
    for (int32_t i = 0; i < count; ++i) {
      // A null name is reported and gets a null identifier, and the rest of the array is still
      // filled, e.g. {"a", nullptr, "b"} fills slots 0 and 2 with identifiers.
      if (names[i] == nullptr) {
        s.Violation(kNames[kGetStringIdentifiers], ": null name at " + std::to_string(i));
        identifiers[i] = nullptr;
      } else {
        identifiers[i] = InternString(names[i]);
      }
    }
    return 0;
  });
}

NPIdentifier GetIntIdentifier(int32_t number) {
  return Enter(kGetIntIdentifier, NPIdentifier{},
               [&](BrowserState&) -> NPIdentifier { return InternInt(number); });
}

bool IdentifierIsString(NPIdentifier identifier) {
  return Enter(kIdentifierIsString, false, [&](BrowserState& s) {
    const Identifier* id = FindIdentifier(identifier);
    if (id == nullptr) {
      s.Violation(kNames[kIdentifierIsString], ": not an NPIdentifier");
      return false;
    }
    return id->is_string;
  });
}

NPUTF8* UTF8FromIdentifier(NPIdentifier identifier) {
  return Enter(kUtf8FromIdentifier, static_cast<NPUTF8*>(nullptr), [&](BrowserState& s) -> NPUTF8* {
    const Identifier* id = FindIdentifier(identifier);
    if (id == nullptr) {
      s.Violation(kNames[kUtf8FromIdentifier], ": not an NPIdentifier");
      return nullptr;
    }
    // An integer identifier has no UTF-8 form: nullptr, without a violation.
    if (!id->is_string) return nullptr;
    // The copy, with its closing NUL, is a host allocation the plug-in must free with NPN_MemFree;
    // e.g. "width" takes 6 bytes.
    void* block = s.HostAllocate(id->name.size() + 1, "NPN_UTF8FromIdentifier result");
    if (block == nullptr) return nullptr;
    std::memcpy(block, id->name.c_str(), id->name.size() + 1);
    return static_cast<NPUTF8*>(block);
  });
}

int32_t IntFromIdentifier(NPIdentifier identifier) {
  return Enter(kIntFromIdentifier, int32_t{0}, [&](BrowserState& s) -> int32_t {
    const Identifier* id = FindIdentifier(identifier);
    if (id == nullptr) {
      s.Violation(kNames[kIntFromIdentifier], ": not an NPIdentifier");
      return 0;
    }
    // A string identifier gives 0, without a violation.
    return id->is_string ? 0 : id->number;
  });
}

NPObject* CreateObject(NPP npp, NPClass* klass) {
  return Enter(kCreateObject, static_cast<NPObject*>(nullptr), [&](BrowserState& s) -> NPObject* {
    // The instance is checked before the class, so that both faults are reported before giving up.
    const bool instance_ok = s.CheckInstance(npp, kNames[kCreateObject]);
    if (klass == nullptr) s.Violation(kNames[kCreateObject], ": null class");
    if (!instance_ok || klass == nullptr) return nullptr;
    return s.PluginCreateObject(npp, klass);
  });
}

NPObject* RetainObject(NPObject* object) {
  // The fallback is the object itself, so off the thread the plug-in gets its pointer back without
  // a new reference.
  return Enter(kRetainObject, object, [&](BrowserState& s) {
    // nullptr passes through unretained; an object the session does not accept is reported and
    // returned unretained.
    if (object != nullptr && s.CheckObject(object, kNames[kRetainObject])) {
      s.PluginRetain(object);
    }
    return object;
  });
}

void ReleaseObject(NPObject* object) {
  Enter(kReleaseObject, 0, [&](BrowserState& s) {
    // Releasing nullptr is ignored.
    if (object != nullptr) s.PluginRelease(object, kNames[kReleaseObject]);
    return 0;
  });
}

bool Invoke(NPP npp, NPObject* object, NPIdentifier name, const NPVariant* args, uint32_t count,
            NPVariant* result) {
  return Enter(kInvoke, false, [&](BrowserState& s) {
    // The result is cleared first, so even a failed check leaves it Void.
    if (!PrepareResult(s, kInvoke, result)) return false;
    if (!CheckTarget(s, kInvoke, npp, object) || !CheckName(s, kInvoke, name) ||
        !CheckArguments(s, kInvoke, args, count)) {
      return false;
    }
    NPClass* klass = object->_class;
    // A class without an invoke hook fails quietly; otherwise the hook's own answer is returned.
    return klass->invoke != nullptr && klass->invoke(object, name, args, count, result);
  });
}

bool InvokeDefault(NPP npp, NPObject* object, const NPVariant* args, uint32_t count,
                   NPVariant* result) {
  return Enter(kInvokeDefault, false, [&](BrowserState& s) {
    if (!PrepareResult(s, kInvokeDefault, result)) return false;
    if (!CheckTarget(s, kInvokeDefault, npp, object) ||
        !CheckArguments(s, kInvokeDefault, args, count)) {
      return false;
    }
    NPClass* klass = object->_class;
    return klass->invokeDefault != nullptr && klass->invokeDefault(object, args, count, result);
  });
}

bool Evaluate(NPP npp, NPObject* object, NPString* script, NPVariant* result) {
  return Enter(kEvaluate, false, [&](BrowserState& s) {
    // WebKit and Chromium write the result unconditionally, so a null pointer
    // would crash them; here it is reported and the script has no effect.
    const bool result_ok = PrepareResult(s, kEvaluate, result);
    if (script == nullptr) {
      s.Violation(kNames[kEvaluate], ": null script");
      return false;
    }
    if (script->UTF8Characters == nullptr && script->UTF8Length != 0) {
      s.Violation(kNames[kEvaluate],
                  ": script with null characters and length " + std::to_string(script->UTF8Length));
      return false;
    }
    std::string text;
    if (script->UTF8Characters != nullptr) text.assign(script->UTF8Characters, script->UTF8Length);
    // Logged before the target checks, so the script is recorded even when the call is refused.
    s.scripts.push_back(text);
    // A null result pointer still refuses the run, though the script was logged.
    if (!CheckTarget(s, kEvaluate, npp, object) || !result_ok) return false;
    // WebKit and Chromium evaluate only for browser objects.
    if (s.Live(object)->kind == ObjectKind::kPlugin && s.options.numbers == NumberMode::kWebKit) {
      return false;
    }
    s.RunScript(text);
    return true;
  });
}

bool GetProperty(NPP npp, NPObject* object, NPIdentifier name, NPVariant* result) {
  return Enter(kGetProperty, false, [&](BrowserState& s) {
    if (!PrepareResult(s, kGetProperty, result)) return false;
    if (!CheckTarget(s, kGetProperty, npp, object) || !CheckName(s, kGetProperty, name)) {
      return false;
    }
    NPClass* klass = object->_class;
    return klass->getProperty != nullptr && klass->getProperty(object, name, result);
  });
}

bool SetProperty(NPP npp, NPObject* object, NPIdentifier name, const NPVariant* value) {
  return Enter(kSetProperty, false, [&](BrowserState& s) {
    // Checked here for a clearer message; CheckArguments would report it as a null array with a
    // count of 1.
    if (value == nullptr) {
      s.Violation(kNames[kSetProperty], ": null value pointer");
      return false;
    }
    if (!CheckTarget(s, kSetProperty, npp, object) || !CheckName(s, kSetProperty, name) ||
        !CheckArguments(s, kSetProperty, value, 1)) {
      return false;
    }
    NPClass* klass = object->_class;
    return klass->setProperty != nullptr && klass->setProperty(object, name, value);
  });
}

bool RemoveProperty(NPP npp, NPObject* object, NPIdentifier name) {
  return Enter(kRemoveProperty, false, [&](BrowserState& s) {
    if (!CheckTarget(s, kRemoveProperty, npp, object) || !CheckName(s, kRemoveProperty, name)) {
      return false;
    }
    NPClass* klass = object->_class;
    return klass->removeProperty != nullptr && klass->removeProperty(object, name);
  });
}

bool HasProperty(NPP npp, NPObject* object, NPIdentifier name) {
  return Enter(kHasProperty, false, [&](BrowserState& s) {
    if (!CheckTarget(s, kHasProperty, npp, object) || !CheckName(s, kHasProperty, name)) {
      return false;
    }
    NPClass* klass = object->_class;
    return klass->hasProperty != nullptr && klass->hasProperty(object, name);
  });
}

bool HasMethod(NPP npp, NPObject* object, NPIdentifier name) {
  return Enter(kHasMethod, false, [&](BrowserState& s) {
    if (!CheckTarget(s, kHasMethod, npp, object) || !CheckName(s, kHasMethod, name)) {
      return false;
    }
    NPClass* klass = object->_class;
    return klass->hasMethod != nullptr && klass->hasMethod(object, name);
  });
}

void ReleaseVariantValue(NPVariant* variant) {
  Enter(kReleaseVariantValue, 0, [&](BrowserState& s) {
    if (variant == nullptr) {
      s.Violation(kNames[kReleaseVariantValue], ": null variant");
    } else {
      s.ReleaseVariant(*variant, kNames[kReleaseVariantValue]);
    }
    return 0;
  });
}

void SetException(NPObject* object, const NPUTF8* message) {
  Enter(kSetException, 0, [&](BrowserState& s) {
    // A null object is allowed; a non-null one is checked and, even when reported, the message is
    // still kept.
    if (object != nullptr) s.CheckObject(object, kNames[kSetException]);
    if (message == nullptr) {
      s.Violation(kNames[kSetException], ": null message");
    } else {
      // Messages are collected in order rather than thrown into any script.
      s.exceptions.emplace_back(message);
    }
    return 0;
  });
}

bool Enumerate(NPP npp, NPObject* object, NPIdentifier** names, uint32_t* count) {
  return Enter(kEnumerate, false, [&](BrowserState& s) {
    if (names == nullptr || count == nullptr) {
      s.Violation(kNames[kEnumerate], ": null output pointer");
      return false;
    }
    *names = nullptr;
    *count = 0;
    // Outputs were zeroed above, so a refused call reports no names.
    if (!CheckTarget(s, kEnumerate, npp, object)) return false;
    NPClass* klass = object->_class;
    // Classes older than NP_CLASS_STRUCT_VERSION_ENUM have no enumerate field, so it is read only
    // after the version check passes.
    return klass->structVersion >= NP_CLASS_STRUCT_VERSION_ENUM && klass->enumerate != nullptr &&
           klass->enumerate(object, names, count);
  });
}

bool Construct(NPP npp, NPObject* object, const NPVariant* args, uint32_t count,
               NPVariant* result) {
  return Enter(kConstruct, false, [&](BrowserState& s) {
    if (!PrepareResult(s, kConstruct, result)) return false;
    if (!CheckTarget(s, kConstruct, npp, object) || !CheckArguments(s, kConstruct, args, count)) {
      return false;
    }
    NPClass* klass = object->_class;
    // CanConstruct is evaluated first, so the construct hook runs only when the session allows it
    // for this class.
    return s.CanConstruct(klass) && klass->construct(object, args, count, result);
  });
}

// Services the host does not offer. The plug-in calls them through its own
// typed pointer; whatever the arguments, the answer is zero: null, false or
// NPERR_NO_ERROR, and the call is reported.
template <Entry kEntry>
uintptr_t Unexpected() {
  // One instance per entry, so the violation names the service that was called.
  return Enter(kEntry, uintptr_t{0}, [](BrowserState& s) {
    s.Violation("unexpected call to ", kNames[kEntry]);
    return uintptr_t{0};
  });
}

// void (*)() is the generic function pointer type: the cast is how the table
// stores entries of any signature.
template <Entry kEntry>
NPN_GenericProcPtr Stub() {
  return reinterpret_cast<NPN_GenericProcPtr>(&Unexpected<kEntry>);
}

}  // namespace

const char* ServiceName(int entry) {
  // Out-of-range numbers get "?", e.g. 0 or kTableEntries + 1.
  return entry >= 1 && entry <= kTableEntries ? kNames[entry] : kNames[0];
}

void FillTable(NPNetscapeFuncs& table, const HostOptions& options) {
  // Zero-initialized first, so any field not assigned below is null.
  table = NPNetscapeFuncs{};
  // Size and version come from the options, so a test can declare a shorter table than the one
  // filled; Enter reports calls beyond it.
  table.size = options.table_size;
  table.version = options.table_version;
  // Every slot gets a function, so a plug-in calling an unsupported service gets a reported zero
  // instead of a null pointer.
  table.geturl = Stub<kGetUrl>();
  table.posturl = Stub<kPostUrl>();
  table.requestread = Stub<kRequestRead>();
  table.newstream = Stub<kNewStream>();
  table.write = Stub<kWrite>();
  table.destroystream = Stub<kDestroyStream>();
  table.status = Status;
  table.uagent = UserAgent;
  table.memalloc = MemAlloc;
  table.memfree = MemFree;
  table.memflush = MemFlush;
  table.reloadplugins = Stub<kReloadPlugins>();
  table.getJavaEnv = Stub<kGetJavaEnv>();
  table.getJavaPeer = Stub<kGetJavaPeer>();
  table.geturlnotify = Stub<kGetUrlNotify>();
  table.posturlnotify = Stub<kPostUrlNotify>();
  table.getvalue = GetValue;
  table.setvalue = SetValue;
  table.invalidaterect = Stub<kInvalidateRect>();
  table.invalidateregion = Stub<kInvalidateRegion>();
  table.forceredraw = Stub<kForceRedraw>();
  table.getstringidentifier = GetStringIdentifier;
  table.getstringidentifiers = GetStringIdentifiers;
  table.getintidentifier = GetIntIdentifier;
  table.identifierisstring = IdentifierIsString;
  table.utf8fromidentifier = UTF8FromIdentifier;
  table.intfromidentifier = IntFromIdentifier;
  table.createobject = CreateObject;
  table.retainobject = RetainObject;
  table.releaseobject = ReleaseObject;
  table.invoke = Invoke;
  table.invokeDefault = InvokeDefault;
  table.evaluate = Evaluate;
  table.getproperty = GetProperty;
  table.setproperty = SetProperty;
  table.removeproperty = RemoveProperty;
  table.hasproperty = HasProperty;
  table.hasmethod = HasMethod;
  table.releasevariantvalue = ReleaseVariantValue;
  table.setexception = SetException;
  table.pushpopupsenabledstate = Stub<kPushPopupsEnabledState>();
  table.poppopupsenabledstate = Stub<kPopPopupsEnabledState>();
  table.enumerate = Enumerate;
  table.pluginthreadasynccall = Stub<kPluginThreadAsyncCall>();
  table.construct = Construct;
  table.getvalueforurl = Stub<kGetValueForUrl>();
  table.setvalueforurl = Stub<kSetValueForUrl>();
  table.getauthenticationinfo = Stub<kGetAuthenticationInfo>();
  table.scheduletimer = Stub<kScheduleTimer>();
  table.unscheduletimer = Stub<kUnscheduleTimer>();
  table.popupcontextmenu = Stub<kPopUpContextMenu>();
  table.convertpoint = Stub<kConvertPoint>();
  table.handleevent = Stub<kHandleEvent>();
  table.unfocusinstance = Stub<kUnfocusInstance>();
  table.urlredirectresponse = Stub<kUrlRedirectResponse>();
  table.initasyncsurface = Stub<kInitAsyncSurface>();
  table.finalizeasyncsurface = Stub<kFinalizeAsyncSurface>();
  table.setcurrentasyncsurface = Stub<kSetCurrentAsyncSurface>();
}

}  // namespace nptarvik6::headless::internal
