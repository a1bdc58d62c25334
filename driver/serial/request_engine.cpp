// The request engine: a request of a queued kind becomes current or waits in the kind's manual
// queue; each holder of a current request drops its reference bit, and the last one completes it
// and starts the next request of the kind.
#include "frame/trace.h"
#include "serial/serial.h"

namespace {

// Characters a request adds to TotalCharsQueued while it is accepted for sending.
LONG CharsQueuedBy(WDFREQUEST Request, PREQUEST_CONTEXT Context) {
  WDF_REQUEST_PARAMETERS params;
  WDF_REQUEST_PARAMETERS_INIT(&params);
  WdfRequestGetParameters(Request, &params);
  if (params.Type == WdfRequestTypeWrite) return static_cast<LONG>(Context->Length);
  if (params.Type == WdfRequestTypeDeviceControl) {
    const ULONG code = params.Parameters.DeviceIoControl.IoControlCode;
    if (code == IOCTL_SERIAL_IMMEDIATE_CHAR || code == IOCTL_SERIAL_XOFF_COUNTER) {
      Context->ControlCode = code;
      return 1;
    }
  }
  return 0;
}

}  // namespace

BOOLEAN SerialQueueIsIdle(WDFQUEUE Queue) {
  const ULONG idle = WdfIoQueueNoRequests | WdfIoQueueDriverNoRequests;
  return (WdfIoQueueGetState(Queue, nullptr, nullptr) & idle) == idle;
}

void SerialStartOrQueue(PSERIAL_DEVICE_EXTENSION Extension, WDFREQUEST Request,
                        WDFQUEUE QueueToExamine, WDFREQUEST* CurrentOpRequest,
                        PSERIAL_START_ROUTINE Starter) {
  PREQUEST_CONTEXT context = SerialGetRequestContext(Request);
  const LONG chars = CharsQueuedBy(Request, context);
  KIRQL oldIrql;
  KeAcquireSpinLock(&Extension->PortLock, &oldIrql);
  Extension->TotalCharsQueued += chars;
  if (SerialQueueIsIdle(QueueToExamine) && *CurrentOpRequest == nullptr) {
    *CurrentOpRequest = Request;
    KeReleaseSpinLock(&Extension->PortLock, oldIrql);
    Starter(Extension);
    return;
  }
  context->Owner = Extension;
  (void)SerialClearCancelRoutine(Request, TRUE);
  KeReleaseSpinLock(&Extension->PortLock, oldIrql);

  // Forwarded without PortLock: a request already cancelled is handed to
  // SerialEvtCanceledOnQueue at once, which takes it.
  NTSTATUS status = WdfRequestForwardToIoQueue(Request, QueueToExamine);
  if (!NT_SUCCESS(status)) {
    SerialTraceIgnored(Extension->DeviceInstanceNumber, TraceAreaQueues,
                       "forwarding to the kind's queue", status);
    KeAcquireSpinLock(&Extension->PortLock, &oldIrql);
    Extension->TotalCharsQueued -= chars;
    KeReleaseSpinLock(&Extension->PortLock, oldIrql);
    SerialCompleteRequest(Request, status, 0);
    return;
  }
  // An empty slot now means the kind is idle with requests waiting: the current request finished
  // between the idle test and the forward and found the queue empty, or the queue handed out
  // nothing when the last one finished (the device was out of D0). The queue's first request is
  // started here.
  WDFREQUEST next = nullptr;
  KeAcquireSpinLock(&Extension->PortLock, &oldIrql);
  if (*CurrentOpRequest == nullptr &&
      NT_SUCCESS(WdfIoQueueRetrieveNextRequest(QueueToExamine, &next))) {
    *CurrentOpRequest = next;
  }
  KeReleaseSpinLock(&Extension->PortLock, oldIrql);
  if (next != nullptr) Starter(Extension);
}

NTSTATUS SerialEvtDeviceSelfManagedIoRestart(WDFDEVICE Device) {
  PSERIAL_DEVICE_EXTENSION ext = SerialGetDeviceExtension(Device);
  // The kinds whose requests wait in a manual queue, with their starters. A request that waited
  // through a power-down was not handed out when the current one finished (the queue was
  // stopped); nothing else would start it before the next request of its kind arrives.
  struct KIND {
    WDFREQUEST SERIAL_DEVICE_EXTENSION::*Slot;
    WDFQUEUE SERIAL_DEVICE_EXTENSION::*Queue;
    PSERIAL_START_ROUTINE Starter;
  };
  const KIND kinds[] = {
      {&SERIAL_DEVICE_EXTENSION::CurrentWriteRequest, &SERIAL_DEVICE_EXTENSION::WriteQueue,
       SerialStartWrite},
      {&SERIAL_DEVICE_EXTENSION::CurrentReadRequest, &SERIAL_DEVICE_EXTENSION::ReadQueue,
       SerialStartRead},
  };
  for (const KIND& kind : kinds) {
    WDFREQUEST next = nullptr;
    KIRQL oldIrql;
    KeAcquireSpinLock(&ext->PortLock, &oldIrql);
    if (ext->*kind.Slot == nullptr &&
        NT_SUCCESS(WdfIoQueueRetrieveNextRequest(ext->*kind.Queue, &next))) {
      ext->*kind.Slot = next;
    }
    KeReleaseSpinLock(&ext->PortLock, oldIrql);
    if (next != nullptr) kind.Starter(ext);
  }
  return STATUS_SUCCESS;
}

void SerialGetNextRequest(WDFREQUEST* CurrentOpRequest, WDFQUEUE QueueToProcess,
                          WDFREQUEST* NewRequest, BOOLEAN CompleteCurrent,
                          PSERIAL_DEVICE_EXTENSION Extension) {
  WDFREQUEST oldRequest = *CurrentOpRequest;
  *CurrentOpRequest = nullptr;
  if (QueueToProcess != nullptr) {
    WDFREQUEST next = nullptr;
    NTSTATUS status = WdfIoQueueRetrieveNextRequest(QueueToProcess, &next);
    if (NT_SUCCESS(status)) {
      *CurrentOpRequest = next;
    } else if (status != STATUS_NO_MORE_ENTRIES) {
      SerialTraceIgnored(Extension->DeviceInstanceNumber, TraceAreaQueues,
                         "retrieving the next request", status);
    }
  }
  *NewRequest = *CurrentOpRequest;
  if (CompleteCurrent && oldRequest != nullptr) {
    PREQUEST_CONTEXT context = SerialGetRequestContext(oldRequest);
    SerialCompleteRequest(oldRequest, context->Status, context->Information);
  }
}

void SerialReleaseRequestRefs(WDFREQUEST* CurrentOpRequest, WDFTIMER IntervalTimer,
                              WDFTIMER TotalTimer, PSERIAL_DEVICE_EXTENSION Extension,
                              ULONG64 RefType) {
  UNREFERENCED_PARAMETER(Extension);
  PREQUEST_CONTEXT context = SerialGetRequestContext(*CurrentOpRequest);
  if (RefType == RefCancel) {
    // The framework, or a caller in its place, runs the cancel routine: nothing to unmark.
    context->Refs &= ~RefCancel;
    context->CancelHandler = nullptr;
  } else {
    (void)SerialClearCancelRoutine(*CurrentOpRequest, TRUE);
  }
  if (IntervalTimer != nullptr &&
      (WdfTimerStop(IntervalTimer, FALSE) || RefType == RefIntervalTimer)) {
    context->Refs &= ~RefIntervalTimer;
  }
  if (TotalTimer != nullptr && (WdfTimerStop(TotalTimer, FALSE) || RefType == RefTotalTimer)) {
    context->Refs &= ~RefTotalTimer;
  }
}

void SerialTryToCompleteCurrent(PSERIAL_DEVICE_EXTENSION Extension,
                                PSERIAL_GRAB_ROUTINE GrabRoutine, KIRQL IrqlForRelease,
                                NTSTATUS StatusToUse, WDFREQUEST* CurrentOpRequest,
                                WDFQUEUE QueueToProcess, WDFTIMER IntervalTimer,
                                WDFTIMER TotalTimer, PSERIAL_START_ROUTINE Starter,
                                PSERIAL_GET_NEXT_ROUTINE GetNextRequest, ULONG64 RefType) {
  WDFREQUEST request = *CurrentOpRequest;
  if (request == nullptr) {
    KeReleaseSpinLock(&Extension->PortLock, IrqlForRelease);
    return;
  }
  PREQUEST_CONTEXT context = SerialGetRequestContext(request);
  if (RefType == RefTransfer || RefType == RefXoffCounter) context->Refs &= ~RefType;
  if (GrabRoutine != nullptr) GrabRoutine(Extension);
  SerialReleaseRequestRefs(CurrentOpRequest, IntervalTimer, TotalTimer, Extension, RefType);
  if (StatusToUse == STATUS_CANCELLED) context->WasCancelled = TRUE;
  if (context->Refs != 0) {
    // Another holder finishes the request.
    KeReleaseSpinLock(&Extension->PortLock, IrqlForRelease);
    return;
  }
  context->Status = StatusToUse;
  if (StatusToUse == STATUS_CANCELLED) context->Information = 0;

  if (GetNextRequest != nullptr) {
    WDFREQUEST newRequest = nullptr;
    GetNextRequest(CurrentOpRequest, QueueToProcess, &newRequest, TRUE, Extension);
    KeReleaseSpinLock(&Extension->PortLock, IrqlForRelease);
    if (newRequest != nullptr && Starter != nullptr) Starter(Extension);
    return;
  }
  *CurrentOpRequest = nullptr;
  const NTSTATUS status = context->Status;
  const ULONG_PTR information = context->Information;
  KeReleaseSpinLock(&Extension->PortLock, IrqlForRelease);
  SerialCompleteRequest(request, status, information);
}

BOOLEAN SerialTimeOutCurrentRequest(PSERIAL_DEVICE_EXTENSION Extension, WDFREQUEST Request,
                                    PSERIAL_GRAB_ROUTINE GrabRoutine, WDFREQUEST* CurrentOpRequest,
                                    WDFQUEUE QueueToProcess, WDFTIMER TotalTimer,
                                    PSERIAL_START_ROUTINE Starter,
                                    PSERIAL_GET_NEXT_ROUTINE GetNextRequest) {
  KIRQL oldIrql;
  KeAcquireSpinLock(&Extension->PortLock, &oldIrql);
  if (*CurrentOpRequest != Request) {
    KeReleaseSpinLock(&Extension->PortLock, oldIrql);
    return FALSE;
  }
  // The stop holds no reference: a running total timer keeps its own and finishes the request.
  SerialTryToCompleteCurrent(Extension, GrabRoutine, oldIrql, STATUS_TIMEOUT, CurrentOpRequest,
                             QueueToProcess, nullptr, TotalTimer, Starter, GetNextRequest, 0);
  return TRUE;
}

void SerialCompleteRequest(WDFREQUEST Request, NTSTATUS Status, ULONG_PTR Information) {
  // Above DISPATCH_LEVEL not even the trace can be written.
  if (KeGetCurrentIrql() > DISPATCH_LEVEL) return;
  if (Request == nullptr) {
    SerialTrace(TraceLevelError, TraceAreaQueues, "completion of no request (0x%08X) refused",
                static_cast<ULONG>(Status));
    return;
  }
  WdfRequestCompleteWithInformation(Request, Status, Information);
}
