// Our own declarations of the NPAPI types, tables and constants, written from
// the published layouts. Both the plug-in and the headless host use them.
#pragma once

#include <cstdint>

#if defined(_WIN32)
// The three Windows entry points use the Windows API calling convention.
#define NPTARVIK6_ENTRY_CALL __stdcall
#else
#define NPTARVIK6_ENTRY_CALL
#endif

extern "C" {

using NPError = int16_t;
using NPReason = int16_t;
using NPBool = unsigned char;
using NPUTF8 = char;
using NPMIMEType = char*;
using NPIdentifier = void*;

// Error codes cross to and from the browser as plain integers, so each value must match the
// browser's numbering; zero means success.
inline constexpr NPError NPERR_NO_ERROR = 0;
inline constexpr NPError NPERR_GENERIC_ERROR = 1;
inline constexpr NPError NPERR_INVALID_INSTANCE_ERROR = 2;
inline constexpr NPError NPERR_INVALID_FUNCTABLE_ERROR = 3;
inline constexpr NPError NPERR_MODULE_LOAD_FAILED_ERROR = 4;
inline constexpr NPError NPERR_OUT_OF_MEMORY_ERROR = 5;
inline constexpr NPError NPERR_INVALID_PLUGIN_ERROR = 6;
inline constexpr NPError NPERR_INVALID_PLUGIN_DIR_ERROR = 7;
inline constexpr NPError NPERR_INCOMPATIBLE_VERSION_ERROR = 8;
inline constexpr NPError NPERR_INVALID_PARAM = 9;

// The modes NPP_New receives: NP_EMBED for a plug-in embedded in a page, NP_FULL for one that
// fills the whole page.
inline constexpr uint16_t NP_EMBED = 1;
inline constexpr uint16_t NP_FULL = 2;

// Only the browser variables declared here can be asked for. Their values follow the browser's own
// numbering, so the gaps stand for variables left out.
enum NPNVariable : int {
  // Asks for the script object of the page's window.
  NPNVWindowNPObject = 15,
  // Asks for the script object of the element that embeds the plug-in.
  NPNVPluginElementNPObject = 16,
  // Asks whether the browser can run the plug-in without a native window of its own.
  NPNVSupportsWindowless = 17,
};

// Variables a browser asks the plug-in for, again in the browser's numbering.
enum NPPVariable : int {
  NPPVpluginNameString = 1,
  NPPVpluginDescriptionString = 2,
  NPPVpluginWindowBool = 3,
  // Asked on Unix-like systems, where it tells the browser whether the plug-in needs an XEmbed
  // window.
  NPPVpluginNeedsXEmbed = 14,
  // The browser receives the plug-in's scriptable object through this variable.
  NPPVpluginScriptableNPObject = 15,
};

struct NPP_t {
  void* pdata;  // the plug-in's
  void* ndata;  // the browser's
};
using NPP = NPP_t*;

// Edges are 16-bit unsigned values, so a rectangle cannot reach past 65535.
struct NPRect {
  uint16_t top;
  uint16_t left;
  uint16_t bottom;
  uint16_t right;
};

// Window means NPWindow::window holds a native window handle; Drawable means the plug-in draws
// into a surface the browser supplies.
enum NPWindowType : int { NPWindowTypeWindow = 1, NPWindowTypeDrawable = 2 };

// The plug-in's area as NPP_SetWindow passes it: its position, its size and the visible clip
// rectangle.
struct NPWindow {
  void* window;
  int32_t x;
  int32_t y;
  uint32_t width;
  uint32_t height;
  NPRect clipRect;
#if !defined(_WIN32)
  // Present only off Windows, so the offset of `type` depends on the platform, and this struct
  // must match the browser's build.
  void* ws_info;
#endif
  NPWindowType type;
};

// len bytes at buf, which the browser keeps between NPP_Destroy and a later NPP_New.
struct NPSavedData {
  int32_t len;
  void* buf;
};

// Only passed through.
struct NPStream;
// As an incomplete type it can only be pointed to, which is all the NPP_Print pointer type needs.
struct NPPrint;

struct NPString {
  const NPUTF8* UTF8Characters;
  uint32_t UTF8Length;  // no terminator counted; never rely on one
};

// Tags which member of NPVariant::value holds the value; Void and Null use none of the members.
enum NPVariantType : int {
  NPVariantType_Void = 0,
  NPVariantType_Null = 1,
  NPVariantType_Bool = 2,
  NPVariantType_Int32 = 3,
  NPVariantType_Double = 4,
  NPVariantType_String = 5,
  NPVariantType_Object = 6,
};

struct NPObject;

// Read a union member only after checking type. A String's characters belong to whoever allocated
// them.
struct NPVariant {
  NPVariantType type;
  union {
    bool boolValue;
    int32_t intValue;
    double doubleValue;
    NPString stringValue;
    // An Object variant holds a pointer to the object's header.
    NPObject* objectValue;
  } value;
};

// Declared ahead because NPObject and the allocate pointer type refer to it before its full layout
// is given.
struct NPClass;

// The header every scripted object begins with. The browser keeps referenceCount through its
// retain and release calls.
struct NPObject {
  NPClass* _class;
  uint32_t referenceCount;
};

using NPAllocateFunctionPtr = NPObject* (*)(NPP npp, NPClass* aClass);
using NPDeallocateFunctionPtr = void (*)(NPObject* npobj);
using NPInvalidateFunctionPtr = void (*)(NPObject* npobj);
using NPHasMethodFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name);
using NPInvokeFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name, const NPVariant* args,
                                     uint32_t argCount, NPVariant* result);
using NPInvokeDefaultFunctionPtr = bool (*)(NPObject* npobj, const NPVariant* args,
                                            uint32_t argCount, NPVariant* result);
using NPHasPropertyFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name);
using NPGetPropertyFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name, NPVariant* result);
using NPSetPropertyFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name,
                                          const NPVariant* value);
using NPRemovePropertyFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name);
using NPEnumerationFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier** value, uint32_t* count);
using NPConstructFunctionPtr = bool (*)(NPObject* npobj, const NPVariant* args, uint32_t argCount,
                                        NPVariant* result);

// structVersion tells a host which trailing NPClass members it may read: enumerate exists from
// version 2 and construct from version 3, so version 3 has both.
inline constexpr uint32_t NP_CLASS_STRUCT_VERSION = 3;
inline constexpr uint32_t NP_CLASS_STRUCT_VERSION_ENUM = 2;
inline constexpr uint32_t NP_CLASS_STRUCT_VERSION_CTOR = 3;

// Declared in full: some hosts call construct without checking the version.
struct NPClass {
  uint32_t structVersion;
  NPAllocateFunctionPtr allocate;
  NPDeallocateFunctionPtr deallocate;
  NPInvalidateFunctionPtr invalidate;
  NPHasMethodFunctionPtr hasMethod;
  NPInvokeFunctionPtr invoke;
  NPInvokeDefaultFunctionPtr invokeDefault;
  NPHasPropertyFunctionPtr hasProperty;
  NPGetPropertyFunctionPtr getProperty;
  NPSetPropertyFunctionPtr setProperty;
  NPRemovePropertyFunctionPtr removeProperty;
  NPEnumerationFunctionPtr enumerate;
  NPConstructFunctionPtr construct;
};

// Browser services (NPN_*).
using NPN_GenericProcPtr = void (*)();
using NPN_StatusProcPtr = void (*)(NPP instance, const char* message);
using NPN_UserAgentProcPtr = const char* (*)(NPP instance);
using NPN_MemAllocProcPtr = void* (*)(uint32_t size);
using NPN_MemFreeProcPtr = void (*)(void* ptr);
using NPN_MemFlushProcPtr = uint32_t (*)(uint32_t size);
using NPN_GetValueProcPtr = NPError (*)(NPP instance, NPNVariable variable, void* value);
using NPN_SetValueProcPtr = NPError (*)(NPP instance, NPPVariable variable, void* value);
using NPN_GetStringIdentifierProcPtr = NPIdentifier (*)(const NPUTF8* name);
using NPN_GetStringIdentifiersProcPtr = void (*)(const NPUTF8** names, int32_t nameCount,
                                                 NPIdentifier* identifiers);
using NPN_GetIntIdentifierProcPtr = NPIdentifier (*)(int32_t intid);
using NPN_IdentifierIsStringProcPtr = bool (*)(NPIdentifier identifier);
using NPN_UTF8FromIdentifierProcPtr = NPUTF8* (*)(NPIdentifier identifier);
using NPN_IntFromIdentifierProcPtr = int32_t (*)(NPIdentifier identifier);
using NPN_CreateObjectProcPtr = NPObject* (*)(NPP npp, NPClass* aClass);
using NPN_RetainObjectProcPtr = NPObject* (*)(NPObject* obj);
using NPN_ReleaseObjectProcPtr = void (*)(NPObject* obj);
using NPN_InvokeProcPtr = bool (*)(NPP npp, NPObject* obj, NPIdentifier methodName,
                                   const NPVariant* args, uint32_t argCount, NPVariant* result);
using NPN_InvokeDefaultProcPtr = bool (*)(NPP npp, NPObject* obj, const NPVariant* args,
                                          uint32_t argCount, NPVariant* result);
using NPN_EvaluateProcPtr = bool (*)(NPP npp, NPObject* obj, NPString* script, NPVariant* result);
using NPN_GetPropertyProcPtr = bool (*)(NPP npp, NPObject* obj, NPIdentifier propertyName,
                                        NPVariant* result);
using NPN_SetPropertyProcPtr = bool (*)(NPP npp, NPObject* obj, NPIdentifier propertyName,
                                        const NPVariant* value);
using NPN_RemovePropertyProcPtr = bool (*)(NPP npp, NPObject* obj, NPIdentifier propertyName);
using NPN_HasPropertyProcPtr = bool (*)(NPP npp, NPObject* obj, NPIdentifier propertyName);
using NPN_HasMethodProcPtr = bool (*)(NPP npp, NPObject* obj, NPIdentifier propertyName);
using NPN_ReleaseVariantValueProcPtr = void (*)(NPVariant* variant);
using NPN_SetExceptionProcPtr = void (*)(NPObject* obj, const NPUTF8* message);
using NPN_EnumerateProcPtr = bool (*)(NPP npp, NPObject* obj, NPIdentifier** identifier,
                                      uint32_t* count);
using NPN_ConstructProcPtr = bool (*)(NPP npp, NPObject* obj, const NPVariant* args,
                                      uint32_t argCount, NPVariant* result);

// The browser's function table, entries 1 to 58 in their published order.
struct NPNetscapeFuncs {
  // The byte count the browser fills in. Entry n is present only when size is at least
  // NPNetscapeFuncsSizeThrough(n); on a 64-bit build, for example, entry 55 needs 448 bytes or
  // more.
  uint16_t size;
  uint16_t version;
  // NPN_GenericProcPtr only holds a slot's place; calling one would need a cast to its real
  // signature.
  NPN_GenericProcPtr geturl;                             // 1
  NPN_GenericProcPtr posturl;                            // 2
  NPN_GenericProcPtr requestread;                        // 3
  NPN_GenericProcPtr newstream;                          // 4
  NPN_GenericProcPtr write;                              // 5
  NPN_GenericProcPtr destroystream;                      // 6
  NPN_StatusProcPtr status;                              // 7
  NPN_UserAgentProcPtr uagent;                           // 8
  // The browser's allocator. Blocks from it are the ones the browser can free, such as text handed
  // back to scripts.
  NPN_MemAllocProcPtr memalloc;                          // 9
  NPN_MemFreeProcPtr memfree;                            // 10
  NPN_MemFlushProcPtr memflush;                          // 11
  NPN_GenericProcPtr reloadplugins;                      // 12
  NPN_GenericProcPtr getJavaEnv;                         // 13
  NPN_GenericProcPtr getJavaPeer;                        // 14
  NPN_GenericProcPtr geturlnotify;                       // 15
  NPN_GenericProcPtr posturlnotify;                      // 16
  NPN_GetValueProcPtr getvalue;                          // 17
  NPN_SetValueProcPtr setvalue;                          // 18
  NPN_GenericProcPtr invalidaterect;                     // 19
  NPN_GenericProcPtr invalidateregion;                   // 20
  NPN_GenericProcPtr forceredraw;                        // 21
  NPN_GetStringIdentifierProcPtr getstringidentifier;    // 22
  NPN_GetStringIdentifiersProcPtr getstringidentifiers;  // 23
  NPN_GetIntIdentifierProcPtr getintidentifier;          // 24
  NPN_IdentifierIsStringProcPtr identifierisstring;      // 25
  NPN_UTF8FromIdentifierProcPtr utf8fromidentifier;      // 26
  NPN_IntFromIdentifierProcPtr intfromidentifier;        // 27
  NPN_CreateObjectProcPtr createobject;                  // 28
  NPN_RetainObjectProcPtr retainobject;                  // 29
  NPN_ReleaseObjectProcPtr releaseobject;                // 30
  // Calls a named method on a script object, as a page's script would.
  NPN_InvokeProcPtr invoke;                              // 31
  NPN_InvokeDefaultProcPtr invokeDefault;                // 32
  NPN_EvaluateProcPtr evaluate;                          // 33
  NPN_GetPropertyProcPtr getproperty;                    // 34
  NPN_SetPropertyProcPtr setproperty;                    // 35
  NPN_RemovePropertyProcPtr removeproperty;              // 36
  NPN_HasPropertyProcPtr hasproperty;                    // 37
  NPN_HasMethodProcPtr hasmethod;                        // 38
  // Frees a variant's string or releases its object, since the browser owns those.
  NPN_ReleaseVariantValueProcPtr releasevariantvalue;    // 39
  NPN_SetExceptionProcPtr setexception;                  // 40
  NPN_GenericProcPtr pushpopupsenabledstate;             // 41
  NPN_GenericProcPtr poppopupsenabledstate;              // 42
  NPN_EnumerateProcPtr enumerate;                        // 43
  NPN_GenericProcPtr pluginthreadasynccall;              // 44
  NPN_ConstructProcPtr construct;                        // 45
  NPN_GenericProcPtr getvalueforurl;                     // 46
  NPN_GenericProcPtr setvalueforurl;                     // 47
  NPN_GenericProcPtr getauthenticationinfo;              // 48
  NPN_GenericProcPtr scheduletimer;                      // 49
  NPN_GenericProcPtr unscheduletimer;                    // 50
  NPN_GenericProcPtr popupcontextmenu;                   // 51
  NPN_GenericProcPtr convertpoint;                       // 52
  NPN_GenericProcPtr handleevent;                        // 53
  NPN_GenericProcPtr unfocusinstance;                    // 54
  NPN_GenericProcPtr urlredirectresponse;                // 55
  NPN_GenericProcPtr initasyncsurface;                   // 56
  NPN_GenericProcPtr finalizeasyncsurface;               // 57
  NPN_GenericProcPtr setcurrentasyncsurface;             // 58
};

// Size of the browser table through entry n in this build's layout: the two
// 16-bit fields padded to one pointer, then one pointer per entry.
constexpr uint16_t NPNetscapeFuncsSizeThrough(int entry) {
  // On a 64-bit build, entry 55 gives 8 + 8 * 55 = 448 bytes; on a 32-bit build, 4 + 4 * 55 = 224.
  return static_cast<uint16_t>(sizeof(void*) + sizeof(void*) * entry);
}
// The entry whose offset the final check in this header pins.
inline constexpr int kNPNEntryUrlRedirectResponse = 55;

// Plug-in hooks (NPP_*).
using NPP_NewProcPtr = NPError (*)(NPMIMEType pluginType, NPP instance, uint16_t mode, int16_t argc,
                                   char* argn[], char* argv[], NPSavedData* saved);
using NPP_DestroyProcPtr = NPError (*)(NPP instance, NPSavedData** save);
using NPP_SetWindowProcPtr = NPError (*)(NPP instance, NPWindow* window);
using NPP_NewStreamProcPtr = NPError (*)(NPP instance, NPMIMEType type, NPStream* stream,
                                         NPBool seekable, uint16_t* stype);
using NPP_DestroyStreamProcPtr = NPError (*)(NPP instance, NPStream* stream, NPReason reason);
using NPP_StreamAsFileProcPtr = void (*)(NPP instance, NPStream* stream, const char* fname);
using NPP_WriteReadyProcPtr = int32_t (*)(NPP instance, NPStream* stream);
using NPP_WriteProcPtr = int32_t (*)(NPP instance, NPStream* stream, int32_t offset, int32_t len,
                                     void* buffer);
using NPP_PrintProcPtr = void (*)(NPP instance, NPPrint* platformPrint);
using NPP_HandleEventProcPtr = int16_t (*)(NPP instance, void* event);
using NPP_URLNotifyProcPtr = void (*)(NPP instance, const char* url, NPReason reason,
                                      void* notifyData);
using NPP_GetValueProcPtr = NPError (*)(NPP instance, NPPVariable variable, void* value);
using NPP_SetValueProcPtr = NPError (*)(NPP instance, NPNVariable variable, void* value);
using NPP_GenericProcPtr = void (*)();

// The plug-in's hooks, handed to the browser in the order browsers read them.
struct NPPluginFuncs {
  uint16_t size;
  uint16_t version;
  // Called for each embedding with the MIME type, the mode, and the element's attribute names and
  // values.
  NPP_NewProcPtr newp;
  NPP_DestroyProcPtr destroy;
  NPP_SetWindowProcPtr setwindow;
  NPP_NewStreamProcPtr newstream;
  NPP_DestroyStreamProcPtr destroystream;
  NPP_StreamAsFileProcPtr asfile;
  NPP_WriteReadyProcPtr writeready;
  NPP_WriteProcPtr write;
  NPP_PrintProcPtr print;
  NPP_HandleEventProcPtr event;
  NPP_URLNotifyProcPtr urlnotify;
  // A plain pointer kept for its slot, so the hooks after it land at their proper offsets.
  void* javaClass;
  // Answers the browser's NPPVariable queries, such as the request for the scriptable object.
  NPP_GetValueProcPtr getvalue;
  NPP_SetValueProcPtr setvalue;
  NPP_GenericProcPtr gotfocus;
  NPP_GenericProcPtr lostfocus;
  NPP_GenericProcPtr urlredirectnotify;
  NPP_GenericProcPtr clearsitedata;
  NPP_GenericProcPtr getsiteswithdata;
  NPP_GenericProcPtr didComposite;
};

// Entry points a browser looks up by name.
using NP_GetEntryPointsFunc = NPError(NPTARVIK6_ENTRY_CALL*)(NPPluginFuncs* pluginFuncs);
using NP_InitializeFunc = NPError(NPTARVIK6_ENTRY_CALL*)(NPNetscapeFuncs* browserFuncs);
using NP_ShutdownFunc = NPError(NPTARVIK6_ENTRY_CALL*)();
using NP_InitializeUnixFunc = NPError (*)(NPNetscapeFuncs* browserFuncs,
                                          NPPluginFuncs* pluginFuncs);
using NP_GetMIMEDescriptionFunc = const char* (*)();
using NP_GetValueFunc = NPError (*)(void* future, NPPVariable variable, void* value);

}  // extern "C"

// Fails if padding or a missing entry makes the table differ from the formula. On a 64-bit build
// that is 4 bytes of fields padded to 8, then 58 pointers, for 472 bytes.
static_assert(sizeof(NPNetscapeFuncs) == NPNetscapeFuncsSizeThrough(58));
// Pins the formula to fixed numbers, so any change to it fails to compile here.
static_assert(NPNetscapeFuncsSizeThrough(kNPNEntryUrlRedirectResponse) ==
              (sizeof(void*) == 8 ? 448 : 224));
