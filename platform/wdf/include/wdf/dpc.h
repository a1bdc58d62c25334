// Framework DPC objects: work run at DISPATCH_LEVEL on a processor.
#pragma once

#include "wdf/object.h"

using EVT_WDF_DPC = void(WDFDPC Dpc);
using PFN_WDF_DPC = EVT_WDF_DPC*;

struct WDF_DPC_CONFIG {
  ULONG Size;
  PFN_WDF_DPC EvtDpcFunc;
  BOOLEAN AutomaticSerialization;
};
using PWDF_DPC_CONFIG = WDF_DPC_CONFIG*;

inline void WDF_DPC_CONFIG_INIT(PWDF_DPC_CONFIG Config, PFN_WDF_DPC EvtDpcFunc) {
  *Config = {};
  Config->Size = sizeof(WDF_DPC_CONFIG);
  Config->EvtDpcFunc = EvtDpcFunc;
  Config->AutomaticSerialization = TRUE;
}

NTSTATUS WdfDpcCreate(PWDF_DPC_CONFIG Config, PWDF_OBJECT_ATTRIBUTES Attributes, WDFDPC* Dpc);
// TRUE when newly queued, FALSE when it was already queued.
BOOLEAN WdfDpcEnqueue(WDFDPC Dpc);
// TRUE when a queued DPC was removed. With Wait (PASSIVE_LEVEL only) also waits for a running
// callback to finish.
BOOLEAN WdfDpcCancel(WDFDPC Dpc, BOOLEAN Wait);
WDFOBJECT WdfDpcGetParentObject(WDFDPC Dpc);
