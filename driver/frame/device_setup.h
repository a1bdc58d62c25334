// Inside the frame: what device creation builds (names, framework objects, WMI, the recorded
// system version) and what undoes it.
#pragma once

#include "frame/frame.h"

// Next device number; read and post-incremented once per naming attempt. Written only by
// device creation and driver entry, which the PnP manager never runs at the same time.
extern ULONG SerialDeviceCount;

// The COMx link, the SERIALCOMM value and the COM-port device interface. IRQL: PASSIVE_LEVEL.
NTSTATUS SerialDoExternalNaming(PSERIAL_DEVICE_EXTENSION Ext);
// Deletes the SERIALCOMM value once. IRQL: PASSIVE_LEVEL.
void SerialUndoExternalNaming(PSERIAL_DEVICE_EXTENSION Ext);

// The six timers and seven DPC objects of the serial engine. IRQL: PASSIVE_LEVEL.
NTSTATUS SerialCreateTimersAndDpcs(PSERIAL_DEVICE_EXTENSION Ext);
// Stops every timer and cancels every DPC, waiting for running callbacks. IRQL: PASSIVE_LEVEL;
// locks: none held (the callbacks take PortLock).
void SerialDrainTimersAndDpcs(PSERIAL_DEVICE_EXTENSION Ext);
// The five standard serial WMI instances. IRQL: PASSIVE_LEVEL.
NTSTATUS SerialWmiRegistration(WDFDEVICE Device);

// Records the running system's version in the device context. IRQL: PASSIVE_LEVEL.
void SerialRecordOsVersion(PSERIAL_DEVICE_EXTENSION Ext);
