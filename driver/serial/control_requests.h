// Private to the serial engine: one standard control request as its handler sees it, and the
// handlers that live beside the routines they serve (line control, purge, comm status).
#pragma once

#include "serial/serial.h"

// One device-control request as its handler sees it: the buffers are retrieved with at least the
// row's minimum lengths (NULL when the row asks for none).
struct CONTROL_CALL {
  PSERIAL_DEVICE_EXTENSION Ext;
  WDFREQUEST Request;
  PREQUEST_CONTEXT Context;
  PVOID In;
  PVOID Out;
};

// Serves one code: the completion status, with Context->Information set; STATUS_PENDING when the
// request was handed to a queue or a current slot, which completes it. IRQL: PASSIVE_LEVEL;
// PortLock not held (a handler takes it where its code needs it).
using CONTROL_HANDLER = NTSTATUS (*)(const CONTROL_CALL& Call);

// IOCTL_SERIAL_SET_LINE_CONTROL and IOCTL_SERIAL_GET_LINE_CONTROL.
NTSTATUS SerialSetLineControlRequest(const CONTROL_CALL& Call);
NTSTATUS SerialGetLineControlRequest(const CONTROL_CALL& Call);
// IOCTL_SERIAL_PURGE: the mask checked, the request handed to the purge kind.
NTSTATUS SerialPurgeRequest(const CONTROL_CALL& Call);
// IOCTL_SERIAL_GET_COMMSTATUS, IOCTL_SERIAL_GET_PROPERTIES, IOCTL_SERIAL_GET_STATS and
// IOCTL_SERIAL_CLEAR_STATS.
NTSTATUS SerialGetCommStatusRequest(const CONTROL_CALL& Call);
NTSTATUS SerialGetPropertiesRequest(const CONTROL_CALL& Call);
NTSTATUS SerialGetStatsRequest(const CONTROL_CALL& Call);
NTSTATUS SerialClearStatsRequest(const CONTROL_CALL& Call);
