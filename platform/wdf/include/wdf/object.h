// Framework objects: handle types, object attributes, typed contexts, clean-up callbacks and
// object deletion.
//
// Handles are opaque values chosen from the run's seed; a deleted object's handle is never handed
// out again in the same run, and using it stops the run with WDF_VIOLATION (0x10D).
#pragma once

#include "io/io.h"
#include "kernel/kernel.h"

#define WDF_DECLARE_HANDLE(name) \
  struct name##__;               \
  using name = name##__*

using WDFOBJECT = PVOID;
using WDFCONTEXT = PVOID;
WDF_DECLARE_HANDLE(WDFDRIVER);
WDF_DECLARE_HANDLE(WDFDEVICE);
WDF_DECLARE_HANDLE(WDFQUEUE);
WDF_DECLARE_HANDLE(WDFREQUEST);
WDF_DECLARE_HANDLE(WDFTIMER);
WDF_DECLARE_HANDLE(WDFDPC);
WDF_DECLARE_HANDLE(WDFMEMORY);
WDF_DECLARE_HANDLE(WDFSTRING);
WDF_DECLARE_HANDLE(WDFKEY);
WDF_DECLARE_HANDLE(WDFWMIINSTANCE);
WDF_DECLARE_HANDLE(WDFWMIPROVIDER);
WDF_DECLARE_HANDLE(WDFIOTARGET);
WDF_DECLARE_HANDLE(WDFFILEOBJECT);
WDF_DECLARE_HANDLE(WDFCMRESLIST);
WDF_DECLARE_HANDLE(WDFUSBDEVICE);
WDF_DECLARE_HANDLE(WDFUSBINTERFACE);
WDF_DECLARE_HANDLE(WDFUSBPIPE);
WDF_DECLARE_HANDLE(WDFWAITLOCK);

inline constexpr WDFOBJECT WDF_NO_HANDLE = nullptr;
inline constexpr PVOID WDF_NO_CONTEXT = nullptr;
#define WDF_NO_OBJECT_ATTRIBUTES nullptr
#define WDF_NO_EVENT_CALLBACK nullptr
#define WDF_NO_SEND_OPTIONS nullptr

// Framework status codes.
inline constexpr NTSTATUS STATUS_WDF_PAUSED = vx::kernel::MakeStatus(0xC0200203);
inline constexpr NTSTATUS STATUS_WDF_BUSY = vx::kernel::MakeStatus(0xC0200204);
inline constexpr NTSTATUS STATUS_WDF_TOO_FRAGMENTED = vx::kernel::MakeStatus(0xC0200205);
inline constexpr NTSTATUS STATUS_WDF_INTERNAL_ERROR = vx::kernel::MakeStatus(0xC0200209);

enum WDF_TRI_STATE { WdfFalse = 0, WdfTrue = 1, WdfUseDefault = 2 };

enum WDF_EXECUTION_LEVEL {
  WdfExecutionLevelInvalid = 0,
  WdfExecutionLevelInheritFromParent = 1,
  WdfExecutionLevelPassive = 2,
  WdfExecutionLevelDispatch = 3,
};

enum WDF_SYNCHRONIZATION_SCOPE {
  WdfSynchronizationScopeInvalid = 0,
  WdfSynchronizationScopeInheritFromParent = 1,
  WdfSynchronizationScopeDevice = 2,
  WdfSynchronizationScopeQueue = 3,
  WdfSynchronizationScopeNone = 4,
};

using EVT_WDF_OBJECT_CONTEXT_CLEANUP = void(WDFOBJECT Object);
using PFN_WDF_OBJECT_CONTEXT_CLEANUP = EVT_WDF_OBJECT_CONTEXT_CLEANUP*;
using EVT_WDF_OBJECT_CONTEXT_DESTROY = void(WDFOBJECT Object);
using PFN_WDF_OBJECT_CONTEXT_DESTROY = EVT_WDF_OBJECT_CONTEXT_DESTROY*;

struct WDF_OBJECT_CONTEXT_TYPE_INFO {
  ULONG Size;
  PCSTR ContextName;
  size_t ContextSize;
  const WDF_OBJECT_CONTEXT_TYPE_INFO* UniqueType;
  PVOID EvtDriverGetUniqueContextType;
};
using PCWDF_OBJECT_CONTEXT_TYPE_INFO = const WDF_OBJECT_CONTEXT_TYPE_INFO*;

struct WDF_OBJECT_ATTRIBUTES {
  ULONG Size;
  PFN_WDF_OBJECT_CONTEXT_CLEANUP EvtCleanupCallback;
  PFN_WDF_OBJECT_CONTEXT_DESTROY EvtDestroyCallback;
  WDF_EXECUTION_LEVEL ExecutionLevel;
  WDF_SYNCHRONIZATION_SCOPE SynchronizationScope;
  WDFOBJECT ParentObject;
  size_t ContextSizeOverride;
  PCWDF_OBJECT_CONTEXT_TYPE_INFO ContextTypeInfo;
};
using PWDF_OBJECT_ATTRIBUTES = WDF_OBJECT_ATTRIBUTES*;

inline void WDF_OBJECT_ATTRIBUTES_INIT(PWDF_OBJECT_ATTRIBUTES Attributes) {
  *Attributes = {};
  Attributes->Size = sizeof(WDF_OBJECT_ATTRIBUTES);
  Attributes->ExecutionLevel = WdfExecutionLevelInheritFromParent;
  Attributes->SynchronizationScope = WdfSynchronizationScopeInheritFromParent;
}

// A context type declared by name: the type information record and a typed accessor.
#define WDF_TYPE_NAME_TO_TYPE_INFO(_contexttype) WDF_##_contexttype##_TYPE_INFO
#define WDF_GET_CONTEXT_TYPE_INFO(_contexttype) (&WDF_TYPE_NAME_TO_TYPE_INFO(_contexttype))

#define WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(_contexttype, _castingfunction)                \
  inline const WDF_OBJECT_CONTEXT_TYPE_INFO WDF_TYPE_NAME_TO_TYPE_INFO(_contexttype) = {  \
      sizeof(WDF_OBJECT_CONTEXT_TYPE_INFO), #_contexttype, sizeof(_contexttype),          \
      &WDF_TYPE_NAME_TO_TYPE_INFO(_contexttype), nullptr};                                \
  inline _contexttype* _castingfunction(WDFOBJECT Handle) {                               \
    return static_cast<_contexttype*>(                                                    \
        WdfObjectGetTypedContextWorker(Handle, WDF_GET_CONTEXT_TYPE_INFO(_contexttype))); \
  }                                                                                       \
  static_assert(true, "")

#define WDF_DECLARE_CONTEXT_TYPE(_contexttype) \
  WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(_contexttype, WdfObjectGet_##_contexttype)

#define WDF_OBJECT_ATTRIBUTES_SET_CONTEXT_TYPE(_attributes, _contexttype) \
  (_attributes)->ContextTypeInfo = WDF_GET_CONTEXT_TYPE_INFO(_contexttype)

#define WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(_attributes, _contexttype) \
  do {                                                                     \
    WDF_OBJECT_ATTRIBUTES_INIT(_attributes);                               \
    WDF_OBJECT_ATTRIBUTES_SET_CONTEXT_TYPE(_attributes, _contexttype);     \
  } while (0)

#define WdfObjectGetTypedContext(handle, type) \
  (static_cast<type*>(WdfObjectGetTypedContextWorker((handle), WDF_GET_CONTEXT_TYPE_INFO(type))))

// The context of the given type (zero-filled at creation), or NULL when the object has none.
PVOID WdfObjectGetTypedContextWorker(WDFOBJECT Handle, PCWDF_OBJECT_CONTEXT_TYPE_INFO TypeInfo);
// Adds a context to an existing object.
NTSTATUS WdfObjectAllocateContext(WDFOBJECT Handle, PWDF_OBJECT_ATTRIBUTES ContextAttributes,
                                  PVOID* Context);
// Deletes the object and its children (children first); clean-up callbacks run, then the handle
// becomes stale. Objects the framework owns (devices, framework-created requests, queues of a
// device) cannot be deleted this way.
void WdfObjectDelete(WDFOBJECT Object);
void WdfObjectReferenceActual(WDFOBJECT Handle, PVOID Tag, LONG Line, PCSTR File);
void WdfObjectDereferenceActual(WDFOBJECT Handle, PVOID Tag, LONG Line, PCSTR File);
#define WdfObjectReference(handle) WdfObjectReferenceActual((handle), nullptr, __LINE__, __FILE__)
#define WdfObjectDereference(handle) \
  WdfObjectDereferenceActual((handle), nullptr, __LINE__, __FILE__)
