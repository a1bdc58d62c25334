// Framework I/O queues: the device's default queue and manual queues.
//
// A parallel queue presents each request as it arrives (while the queue is started and the
// device in D0 for a power-managed queue), up to NumberOfPresentedRequests at once; a sequential
// queue presents the next one when the driver no longer owns the last. With the device's
// synchronization scope, the I/O callbacks of all its queues run one at a time, at PASSIVE_LEVEL
// for a passive execution level, holding the framework's device lock. Zero-length reads and writes
// are completed with success and no data without reaching the driver unless AllowZeroLengthRequests
// is set. EvtIoStop, EvtIoResume and EvtIoCanceledOnQueue are called without the device lock, in
// the context that stops, resumes or cancels.
#pragma once

#include "wdf/object.h"
#include "wdf/request.h"

enum WDF_IO_QUEUE_DISPATCH_TYPE {
  WdfIoQueueDispatchInvalid = 0,
  WdfIoQueueDispatchSequential = 1,
  WdfIoQueueDispatchParallel = 2,
  WdfIoQueueDispatchManual = 3,
  WdfIoQueueDispatchMax = 4,
};

// Bits of WdfIoQueueGetState.
enum WDF_IO_QUEUE_STATE {
  WdfIoQueueAcceptRequests = 0x01,
  WdfIoQueueDispatchRequests = 0x02,
  WdfIoQueueNoRequests = 0x04,        // no request waits in the queue
  WdfIoQueueDriverNoRequests = 0x08,  // the driver owns no request delivered by the queue
  WdfIoQueuePnpHeld = 0x10,
};

using EVT_WDF_IO_QUEUE_IO_DEFAULT = void(WDFQUEUE Queue, WDFREQUEST Request);
using PFN_WDF_IO_QUEUE_IO_DEFAULT = EVT_WDF_IO_QUEUE_IO_DEFAULT*;
using EVT_WDF_IO_QUEUE_IO_READ = void(WDFQUEUE Queue, WDFREQUEST Request, size_t Length);
using PFN_WDF_IO_QUEUE_IO_READ = EVT_WDF_IO_QUEUE_IO_READ*;
using EVT_WDF_IO_QUEUE_IO_WRITE = void(WDFQUEUE Queue, WDFREQUEST Request, size_t Length);
using PFN_WDF_IO_QUEUE_IO_WRITE = EVT_WDF_IO_QUEUE_IO_WRITE*;
using EVT_WDF_IO_QUEUE_IO_DEVICE_CONTROL = void(WDFQUEUE Queue, WDFREQUEST Request,
                                                size_t OutputBufferLength, size_t InputBufferLength,
                                                ULONG IoControlCode);
using PFN_WDF_IO_QUEUE_IO_DEVICE_CONTROL = EVT_WDF_IO_QUEUE_IO_DEVICE_CONTROL*;
using EVT_WDF_IO_QUEUE_IO_INTERNAL_DEVICE_CONTROL = EVT_WDF_IO_QUEUE_IO_DEVICE_CONTROL;
using PFN_WDF_IO_QUEUE_IO_INTERNAL_DEVICE_CONTROL = EVT_WDF_IO_QUEUE_IO_INTERNAL_DEVICE_CONTROL*;
using EVT_WDF_IO_QUEUE_IO_STOP = void(WDFQUEUE Queue, WDFREQUEST Request, ULONG ActionFlags);
using PFN_WDF_IO_QUEUE_IO_STOP = EVT_WDF_IO_QUEUE_IO_STOP*;
using EVT_WDF_IO_QUEUE_IO_RESUME = void(WDFQUEUE Queue, WDFREQUEST Request);
using PFN_WDF_IO_QUEUE_IO_RESUME = EVT_WDF_IO_QUEUE_IO_RESUME*;
using EVT_WDF_IO_QUEUE_IO_CANCELED_ON_QUEUE = void(WDFQUEUE Queue, WDFREQUEST Request);
using PFN_WDF_IO_QUEUE_IO_CANCELED_ON_QUEUE = EVT_WDF_IO_QUEUE_IO_CANCELED_ON_QUEUE*;
using EVT_WDF_IO_QUEUE_STATE = void(WDFQUEUE Queue, WDFCONTEXT Context);
using PFN_WDF_IO_QUEUE_STATE = EVT_WDF_IO_QUEUE_STATE*;

struct WDF_IO_QUEUE_CONFIG {
  ULONG Size;
  WDF_IO_QUEUE_DISPATCH_TYPE DispatchType;
  WDF_TRI_STATE PowerManaged;
  BOOLEAN AllowZeroLengthRequests;
  BOOLEAN DefaultQueue;
  PFN_WDF_IO_QUEUE_IO_DEFAULT EvtIoDefault;
  PFN_WDF_IO_QUEUE_IO_READ EvtIoRead;
  PFN_WDF_IO_QUEUE_IO_WRITE EvtIoWrite;
  PFN_WDF_IO_QUEUE_IO_DEVICE_CONTROL EvtIoDeviceControl;
  PFN_WDF_IO_QUEUE_IO_INTERNAL_DEVICE_CONTROL EvtIoInternalDeviceControl;
  PFN_WDF_IO_QUEUE_IO_STOP EvtIoStop;
  PFN_WDF_IO_QUEUE_IO_RESUME EvtIoResume;
  PFN_WDF_IO_QUEUE_IO_CANCELED_ON_QUEUE EvtIoCanceledOnQueue;
  union {
    struct {
      ULONG NumberOfPresentedRequests;  // 0 or (ULONG)-1: unlimited
    } Parallel;
  } Settings;
};
using PWDF_IO_QUEUE_CONFIG = WDF_IO_QUEUE_CONFIG*;

inline void WDF_IO_QUEUE_CONFIG_INIT(PWDF_IO_QUEUE_CONFIG Config,
                                     WDF_IO_QUEUE_DISPATCH_TYPE DispatchType) {
  *Config = {};
  Config->Size = sizeof(WDF_IO_QUEUE_CONFIG);
  Config->PowerManaged = WdfUseDefault;
  Config->DispatchType = DispatchType;
  if (DispatchType == WdfIoQueueDispatchParallel) {
    Config->Settings.Parallel.NumberOfPresentedRequests = static_cast<ULONG>(-1);
  }
}
inline void WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(PWDF_IO_QUEUE_CONFIG Config,
                                                   WDF_IO_QUEUE_DISPATCH_TYPE DispatchType) {
  WDF_IO_QUEUE_CONFIG_INIT(Config, DispatchType);
  Config->DefaultQueue = TRUE;
}

// Queues are children of their device. Power-managed (the default for a function driver)
// queues dispatch only while the device is in D0.
NTSTATUS WdfIoQueueCreate(WDFDEVICE Device, PWDF_IO_QUEUE_CONFIG Config,
                          PWDF_OBJECT_ATTRIBUTES QueueAttributes, WDFQUEUE* Queue);
WDF_IO_QUEUE_STATE WdfIoQueueGetState(WDFQUEUE Queue, PULONG QueueRequests, PULONG DriverRequests);
// Next request of a manual or sequential queue, now owned by the driver. STATUS_NO_MORE_ENTRIES
// when the queue is empty, STATUS_WDF_PAUSED when it is stopped or power-managed with its device
// out of D0, STATUS_INVALID_DEVICE_REQUEST for a parallel queue, STATUS_INVALID_DEVICE_STATE for a
// sequential queue whose request the driver still owns.
NTSTATUS WdfIoQueueRetrieveNextRequest(WDFQUEUE Queue, WDFREQUEST* OutRequest);
void WdfIoQueueStart(WDFQUEUE Queue);
// Stops dispatching; requests keep arriving. The callback runs once the driver owns no request
// of the queue.
void WdfIoQueueStop(WDFQUEUE Queue, PFN_WDF_IO_QUEUE_STATE StopComplete, WDFCONTEXT Context);
// As above, waiting (PASSIVE_LEVEL) instead of calling back.
void WdfIoQueueStopSynchronously(WDFQUEUE Queue);
// Stops accepting, and cancels every queued request (EvtIoCanceledOnQueue, or completion with
// STATUS_CANCELLED without one) and every request of the queue the driver owns and marked
// cancelable (its cancel routine). The callback runs once the driver owns no request of the queue.
void WdfIoQueuePurge(WDFQUEUE Queue, PFN_WDF_IO_QUEUE_STATE PurgeComplete, WDFCONTEXT Context);
void WdfIoQueuePurgeSynchronously(WDFQUEUE Queue);
WDFDEVICE WdfIoQueueGetDevice(WDFQUEUE Queue);
WDFQUEUE WdfDeviceGetDefaultQueue(WDFDEVICE Device);
// Sends every later request of RequestType (WdfRequestTypeRead, WdfRequestTypeWrite,
// WdfRequestTypeDeviceControl or WdfRequestTypeDeviceControlInternal) that arrives at the queue's
// device to Queue instead of the default queue. STATUS_INVALID_PARAMETER for another request type
// or a queue of another device.
NTSTATUS WdfDeviceConfigureRequestDispatching(WDFDEVICE Device, WDFQUEUE Queue,
                                              WDF_REQUEST_TYPE RequestType);
