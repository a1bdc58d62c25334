// Framework work items: a callback run at PASSIVE_LEVEL on one of the machine's system worker
// threads, queued from any level up to DISPATCH_LEVEL.
#pragma once

#include "wdf/object.h"

WDF_DECLARE_HANDLE(WDFWORKITEM);

using EVT_WDF_WORKITEM = void(WDFWORKITEM WorkItem);
using PFN_WDF_WORKITEM = EVT_WDF_WORKITEM*;

struct WDF_WORKITEM_CONFIG {
  ULONG Size;
  PFN_WDF_WORKITEM EvtWorkItemFunc;
  // The callback runs under the framework's device lock when the parent's callbacks are
  // serialized at PASSIVE_LEVEL (synchronization scope device, execution level passive).
  BOOLEAN AutomaticSerialization;
};
using PWDF_WORKITEM_CONFIG = WDF_WORKITEM_CONFIG*;

inline void WDF_WORKITEM_CONFIG_INIT(PWDF_WORKITEM_CONFIG Config,
                                     PFN_WDF_WORKITEM EvtWorkItemFunc) {
  *Config = {};
  Config->Size = sizeof(WDF_WORKITEM_CONFIG);
  Config->EvtWorkItemFunc = EvtWorkItemFunc;
  Config->AutomaticSerialization = TRUE;
}

// The attributes must name a parent (a device, or an object of a device). Deleting the work item
// or its parent at PASSIVE_LEVEL flushes it (see WdfWorkItemFlush) before the delete returns;
// deleted from its own callback, or at DISPATCH_LEVEL where nothing may wait, a queued run is
// taken off the queue instead (a running callback ends on its own).
NTSTATUS WdfWorkItemCreate(PWDF_WORKITEM_CONFIG Config, PWDF_OBJECT_ATTRIBUTES Attributes,
                           WDFWORKITEM* WorkItem);
// Queues the callback (IRQL <= DISPATCH_LEVEL). Queuing it while it is queued and has not started
// does nothing: it runs once. Queued while its callback runs, it runs again afterwards.
void WdfWorkItemEnqueue(WDFWORKITEM WorkItem);
// Waits (PASSIVE_LEVEL, not from the work item's own callback) until the callback, when queued or
// running, has run and returned.
void WdfWorkItemFlush(WDFWORKITEM WorkItem);
WDFOBJECT WdfWorkItemGetParentObject(WDFWORKITEM WorkItem);
