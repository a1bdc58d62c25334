// Raw requests of the vendor and control paths: classic command and encapsulated register
// accesses, the control-line state word, break and the comm feature.
#pragma once

#include "frame/device_context.h"

// Classic register read (0xC0, 0x01) with wValue taken from the first word of Buffer; the data
// (Length bytes, at least 2) overwrites Buffer. A missing buffer: STATUS_NO_MEMORY, 0 bytes.
NTSTATUS SerialUSB_GetCMD(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                          PULONG BytesRead);
NTSTATUS SerialUSB_GetEncap(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                            PULONG BytesRead);
// Classic register write (0x40, 0x01) of Words[0] (wValue) and Words[1] (wIndex). A missing
// buffer: STATUS_INVALID_PARAMETER.
NTSTATUS SerialUSB_SetCMD(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* Words);
NTSTATUS SerialUSB_SendEncap(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* Words);
// SET_CONTROL_LINE_STATE with the caller's word as wValue.
NTSTATUS SerialUSB_SendCtrlState(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* State);
// SEND_BREAK: 0xFFFF starts a break, 0 ends it.
NTSTATUS SerialUSB_SetBreak(PSERIAL_DEVICE_EXTENSION Ext, BOOLEAN On);
// SET_COMM_FEATURE, abstract state, with the caller's word as its 2-byte data stage.
NTSTATUS SerialUSB_SetFeature(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* Feature);
