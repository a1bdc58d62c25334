// Framework I/O targets: the device's local target (the next lower device) and the USB
// targets. A stopped target refuses new requests with STATUS_INVALID_DEVICE_STATE.
#pragma once

#include "wdf/object.h"

enum WDF_IO_TARGET_STATE {
  WdfIoTargetStateUndefined = 0,
  WdfIoTargetStarted = 1,
  WdfIoTargetStopped = 2,
  WdfIoTargetClosedForQueryRemove = 3,
  WdfIoTargetClosed = 4,
  WdfIoTargetDeleted = 5,
};

enum WDF_IO_TARGET_SENT_IO_ACTION {
  WdfIoTargetSentIoUndefined = 0,
  WdfIoTargetCancelSentIo = 1,
  WdfIoTargetWaitForSentIoToComplete = 2,
  WdfIoTargetLeaveSentIoPending = 3,
};

WDFIOTARGET WdfDeviceGetIoTarget(WDFDEVICE Device);
// Starts the target (and a pipe's continuous reader). STATUS_INVALID_DEVICE_STATE when its
// device has been removed (surprise removal or removal) or the target is being deleted.
NTSTATUS WdfIoTargetStart(WDFIOTARGET IoTarget);
// Stops the target. WdfIoTargetCancelSentIo cancels what was sent; with it and with
// WdfIoTargetWaitForSentIoToComplete the call waits (PASSIVE_LEVEL) until what was sent has
// completed and no completion routine of it runs any more; called at DISPATCH_LEVEL it does not
// wait. WdfIoTargetLeaveSentIoPending leaves what was sent pending and does not wait.
void WdfIoTargetStop(WDFIOTARGET IoTarget, WDF_IO_TARGET_SENT_IO_ACTION Action);
WDF_IO_TARGET_STATE WdfIoTargetGetState(WDFIOTARGET IoTarget);
WDFDEVICE WdfIoTargetGetDevice(WDFIOTARGET IoTarget);
