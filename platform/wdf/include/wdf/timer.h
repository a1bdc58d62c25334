// Framework timers: one-shot or periodic, on the machine's system clock tick.
// With automatic serialization off, the callback runs at DISPATCH_LEVEL on a processor.
#pragma once

#include "wdf/object.h"

using EVT_WDF_TIMER = void(WDFTIMER Timer);
using PFN_WDF_TIMER = EVT_WDF_TIMER*;

struct WDF_TIMER_CONFIG {
  ULONG Size;
  PFN_WDF_TIMER EvtTimerFunc;
  ULONG Period;  // milliseconds; 0: one-shot
  BOOLEAN AutomaticSerialization;
  ULONG TolerableDelay;
};
using PWDF_TIMER_CONFIG = WDF_TIMER_CONFIG*;

inline void WDF_TIMER_CONFIG_INIT(PWDF_TIMER_CONFIG Config, PFN_WDF_TIMER EvtTimerFunc) {
  *Config = {};
  Config->Size = sizeof(WDF_TIMER_CONFIG);
  Config->EvtTimerFunc = EvtTimerFunc;
  Config->AutomaticSerialization = TRUE;
}
inline void WDF_TIMER_CONFIG_INIT_PERIODIC(PWDF_TIMER_CONFIG Config, PFN_WDF_TIMER EvtTimerFunc,
                                           LONG Period) {
  WDF_TIMER_CONFIG_INIT(Config, EvtTimerFunc);
  Config->Period = static_cast<ULONG>(Period);
}

// The parent (attributes) must be a device, a queue or a request's owner device.
NTSTATUS WdfTimerCreate(PWDF_TIMER_CONFIG Config, PWDF_OBJECT_ATTRIBUTES Attributes,
                        WDFTIMER* Timer);
// DueTime negative: relative, in 100 ns units; positive: an absolute system time. The timer
// fires on the first system clock tick at or after that time (at once when an absolute time has
// passed); a periodic one then every Period milliseconds on the ticks. TRUE when the timer was
// already queued (it is re-armed).
BOOLEAN WdfTimerStart(WDFTIMER Timer, LONGLONG DueTime);
// TRUE when a queued timer was removed (its callback will not run for that start). With Wait
// (PASSIVE_LEVEL only) also waits for a callback already due or running to finish.
BOOLEAN WdfTimerStop(WDFTIMER Timer, BOOLEAN Wait);
WDFOBJECT WdfTimerGetParentObject(WDFTIMER Timer);
