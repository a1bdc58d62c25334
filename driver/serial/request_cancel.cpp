// Cancellation of current requests: registering and clearing their cancel routines, and flushing
// a kind (its queue and its current request) at purge, error abort and close.
#include "serial/serial.h"

namespace {

// Finishes a current request through its cancel routine, called here in the framework's place,
// when the routine can still be taken back from the framework. A request with no routine
// registered is left to its holders. IRQL: <= DISPATCH_LEVEL; PortLock held on entry (acquired at
// IrqlForRelease) and released before the routine runs.
void CancelHeld(PSERIAL_DEVICE_EXTENSION Extension, WDFREQUEST Request, KIRQL IrqlForRelease) {
  PFN_WDF_REQUEST_CANCEL cancelRoutine = nullptr;
  if (Request != nullptr) {
    cancelRoutine = SerialGetRequestContext(Request)->CancelHandler;
    // With a routine to call, RefCancel stays for it: the routine releases it.
    NTSTATUS status = SerialClearCancelRoutine(Request, cancelRoutine == nullptr);
    if (!NT_SUCCESS(status)) cancelRoutine = nullptr;
  }
  KeReleaseSpinLock(&Extension->PortLock, IrqlForRelease);
  if (cancelRoutine != nullptr) cancelRoutine(Request);
}

void CancelCurrent(PSERIAL_DEVICE_EXTENSION Extension, WDFREQUEST* CurrentOpRequest) {
  KIRQL oldIrql;
  KeAcquireSpinLock(&Extension->PortLock, &oldIrql);
  CancelHeld(Extension, *CurrentOpRequest, oldIrql);
}

}  // namespace

NTSTATUS SerialSetCancelRoutine(WDFREQUEST Request, PFN_WDF_REQUEST_CANCEL CancelRoutine) {
  PREQUEST_CONTEXT context = SerialGetRequestContext(Request);
  NTSTATUS status = WdfRequestMarkCancelableEx(Request, CancelRoutine);
  context->Refs |= RefCancel;
  context->CancelHandler = NT_SUCCESS(status) ? CancelRoutine : nullptr;
  return status;
}

NTSTATUS SerialClearCancelRoutine(WDFREQUEST Request, BOOLEAN ClearReference) {
  PREQUEST_CONTEXT context = SerialGetRequestContext(Request);
  if ((context->Refs & RefCancel) == 0) return STATUS_SUCCESS;
  // Marked no more, its routine still to run: the framework's or a caller's in its place.
  if (context->CancelHandler == nullptr) return STATUS_CANCELLED;
  NTSTATUS status = WdfRequestUnmarkCancelable(Request);
  if (NT_SUCCESS(status)) {
    context->CancelHandler = nullptr;
    if (ClearReference) context->Refs &= ~RefCancel;
  }
  return status;
}

void SerialFlushQueueAndCurrent(WDFQUEUE QueueToClean, WDFREQUEST* CurrentOpRequest) {
  WdfIoQueuePurge(QueueToClean, WDF_NO_EVENT_CALLBACK, WDF_NO_CONTEXT);
  CancelCurrent(SerialExtensionOfQueue(QueueToClean), CurrentOpRequest);
}

void SerialFlushQueueAndRestart(WDFQUEUE QueueToClean, WDFREQUEST* CurrentOpRequest) {
  SerialFlushQueueAndCurrent(QueueToClean, CurrentOpRequest);
  WdfIoQueueStart(QueueToClean);
}

void SerialPurgePendingRequests(PSERIAL_DEVICE_EXTENSION Extension) {
  SerialFlushQueueAndCurrent(Extension->WriteQueue, &Extension->CurrentWriteRequest);
  SerialFlushQueueAndCurrent(Extension->ReadQueue, &Extension->CurrentReadRequest);
  SerialFlushQueueAndCurrent(Extension->PurgeQueue, &Extension->CurrentPurgeRequest);
  SerialFlushQueueAndCurrent(Extension->MaskQueue, &Extension->CurrentMaskRequest);
  CancelCurrent(Extension, &Extension->CurrentWaitRequest);
}

BOOLEAN SerialCancelCurrentRequest(PSERIAL_DEVICE_EXTENSION Extension, WDFREQUEST Request) {
  WDFREQUEST SERIAL_DEVICE_EXTENSION::*const slots[] = {
      &SERIAL_DEVICE_EXTENSION::CurrentReadRequest,
      &SERIAL_DEVICE_EXTENSION::CurrentWriteRequest,
      &SERIAL_DEVICE_EXTENSION::CurrentMaskRequest,
      &SERIAL_DEVICE_EXTENSION::CurrentPurgeRequest,
      &SERIAL_DEVICE_EXTENSION::CurrentWaitRequest,
      &SERIAL_DEVICE_EXTENSION::CurrentImmediateRequest,
      &SERIAL_DEVICE_EXTENSION::CurrentXoffRequest,
  };
  KIRQL oldIrql;
  KeAcquireSpinLock(&Extension->PortLock, &oldIrql);
  for (WDFREQUEST SERIAL_DEVICE_EXTENSION::*slot : slots) {
    if (Extension->*slot == Request) {
      CancelHeld(Extension, Request, oldIrql);
      return TRUE;
    }
  }
  KeReleaseSpinLock(&Extension->PortLock, oldIrql);
  return FALSE;
}
