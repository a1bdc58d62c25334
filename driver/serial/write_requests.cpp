// The write kind: the write entry point, its starter, get-next and grab routines, and the paths
// that finish the current write (acknowledged, timed out, cancelled). XOFF counters travel
// through the same queue as one-character writes.
#include "chip/chip.h"
#include "frame/trace.h"
#include "serial/serial.h"

namespace {

// Total time-outs of up to 20 ms all run as 10 ms.
constexpr LONGLONG kShortestWriteTimeout = -200'000;  // 100 ns units, relative
constexpr LONGLONG kShortWriteTimeout = -100'000;

// Finishes the current write with Status, the caller holding RefType (0: none). Every path
// takes PortLock, whatever the chip type: the reference bookkeeping needs it.
// IRQL: <= DISPATCH_LEVEL; PortLock not held.
void FinishWrite(PSERIAL_DEVICE_EXTENSION Ext, PSERIAL_GRAB_ROUTINE Grab, NTSTATUS Status,
                 ULONG64 RefType) {
  KIRQL oldIrql;
  KeAcquireSpinLock(&Ext->PortLock, &oldIrql);
  SerialTryToCompleteCurrent(Ext, Grab, oldIrql, Status, &Ext->CurrentWriteRequest, Ext->WriteQueue,
                             nullptr, Ext->WriteRequestTotalTimer, SerialStartWrite,
                             SerialGetNextWrite, RefType);
}

}  // namespace

void SerialEvtIoWrite(WDFQUEUE Queue, WDFREQUEST Request, size_t Length) {
  PSERIAL_DEVICE_EXTENSION ext = SerialExtensionOfQueue(Queue);
  // A chip that is not of the family moves no data; a counterfeit or absent one neither.
  if (!ext->IsVornelixChip || ext->bIsFakeQR || !ext->DeviceConnected) {
    SerialCompleteRequest(Request, STATUS_NO_SUCH_DEVICE, 0);
    return;
  }
  if (SerialCompleteIfError(ext, Request) != STATUS_SUCCESS) return;
  if (!ext->AP_Open_COM_Port) ext->AP_Open_COM_Port = TRUE;
  PREQUEST_CONTEXT context = SerialGetRequestContext(Request);
  context->RequestType = WdfRequestTypeWrite;
  context->Length = static_cast<ULONG>(Length);
  NTSTATUS status = WdfRequestRetrieveInputBuffer(Request, Length, &context->Buffer, nullptr);
  if (!NT_SUCCESS(status)) {
    SerialCompleteRequest(Request, status, 0);
    return;
  }
  SerialStartOrQueue(ext, Request, ext->WriteQueue, &ext->CurrentWriteRequest, SerialStartWrite);
}

void SerialStartWrite(PSERIAL_DEVICE_EXTENSION Extension) {
  PSERIAL_DEVICE_EXTENSION ext = Extension;
  KIRQL oldIrql;
  KeAcquireSpinLock(&ext->PortLock, &oldIrql);
  WDFREQUEST request = ext->CurrentWriteRequest;
  if (request == nullptr) {
    KeReleaseSpinLock(&ext->PortLock, oldIrql);
    return;
  }
  // A new write ends a counting XOFF counter.
  WDFREQUEST xoff = ext->CurrentXoffRequest;
  if (xoff != nullptr && SerialGetRequestContext(xoff)->Refs != 0) {
    PREQUEST_CONTEXT xoffContext = SerialGetRequestContext(xoff);
    xoffContext->Information = 0;
    xoffContext->Refs |= RefXoffCounter;
    SerialTryToCompleteCurrent(ext, SerialGrabXoffFromIsr, oldIrql, STATUS_SERIAL_MORE_WRITES,
                               &ext->CurrentXoffRequest, nullptr, nullptr, ext->XoffCountTimer,
                               nullptr, nullptr, RefXoffCounter);
    KeAcquireSpinLock(&ext->PortLock, &oldIrql);
    if (ext->CurrentWriteRequest != request) {
      KeReleaseSpinLock(&ext->PortLock, oldIrql);
      return;
    }
  }
  PREQUEST_CONTEXT context = SerialGetRequestContext(request);
  const SERIAL_TIMEOUTS& timeouts = ext->PortTimeouts;
  LONGLONG dueTime = 0;
  if (timeouts.WriteTotalTimeoutMultiplier != 0 || timeouts.WriteTotalTimeoutConstant != 0) {
    const ULONGLONG characters = SerialIsXoffCounter(context) ? 1 : context->Length;
    const ULONGLONG total = ULONGLONG{timeouts.WriteTotalTimeoutMultiplier} * characters +
                            timeouts.WriteTotalTimeoutConstant;
    dueTime = -static_cast<LONGLONG>(total * 10'000);
    if (dueTime >= kShortestWriteTimeout) dueTime = kShortWriteTimeout;
  }
  context->Refs = 0;
  const NTSTATUS cancelStatus = SerialSetCancelRoutine(request, SerialCancelCurrentWrite);
  if (dueTime != 0 && !WdfTimerStart(ext->WriteRequestTotalTimer, dueTime)) {
    context->Refs |= RefTotalTimer;
  }
  KeReleaseSpinLock(&ext->PortLock, oldIrql);
  if (cancelStatus == STATUS_CANCELLED) {
    // Cancelled before it could be marked: finished here as its cancel routine would.
    SerialCancelCurrentWrite(request);
    return;
  }
  SerialGiveWriteToIsr(ext);
}

void SerialGetNextWrite(WDFREQUEST* CurrentOpRequest, WDFQUEUE QueueToProcess,
                        WDFREQUEST* NewRequest, BOOLEAN CompleteCurrent,
                        PSERIAL_DEVICE_EXTENSION Extension) {
  PSERIAL_DEVICE_EXTENSION ext = Extension;
  WDFREQUEST finished = *CurrentOpRequest;
  PREQUEST_CONTEXT context = SerialGetRequestContext(finished);
  if (!SerialIsXoffCounter(context)) {
    ext->TotalCharsQueued -= static_cast<LONG>(context->Length);
  } else {
    ext->TotalCharsQueued -= 1;
    // Its character is sent: the counter now counts received characters instead of completing.
    if (context->Status == STATUS_SUCCESS && !context->WasCancelled &&
        ext->CurrentXoffRequest == nullptr) {
      context->Refs = 0;
      if (SerialSetCancelRoutine(finished, SerialCancelCurrentXoff) == STATUS_CANCELLED) {
        // Cancelled while it changed hands: it completes as cancelled instead of counting.
        context->Refs = 0;
        context->Status = STATUS_CANCELLED;
        context->Information = 0;
      } else {
        ext->CurrentXoffRequest = finished;
        SerialStartXoffCounter(ext);
        SerialGetNextRequest(CurrentOpRequest, QueueToProcess, NewRequest, FALSE, ext);
        return;
      }
    }
  }
  SerialGetNextRequest(CurrentOpRequest, QueueToProcess, NewRequest, CompleteCurrent, ext);
}

void SerialGrabWriteFromIsr(PSERIAL_DEVICE_EXTENSION Extension) {
  PSERIAL_DEVICE_EXTENSION ext = Extension;
  if (ext->WriteRemaining == 0 || ext->CurrentWriteRequest == nullptr) return;
  // The transfer in flight is counted as sent: its bytes are on their way to the chip.
  if (ext->BulkOutLength != 0) {
    ext->WriteRemaining -=
        ext->BulkOutLength < ext->WriteRemaining ? ext->BulkOutLength : ext->WriteRemaining;
    ext->BulkOutLength = 0;
  }
  PREQUEST_CONTEXT context = SerialGetRequestContext(ext->CurrentWriteRequest);
  context->Information = SerialIsXoffCounter(context) ? 0 : context->Length - ext->WriteRemaining;
  context->Refs &= ~RefTransfer;
  ext->WriteRemaining = 0;
}

void SerialCancelCurrentWrite(WDFREQUEST Request) {
  PSERIAL_DEVICE_EXTENSION ext = SerialExtensionOfQueue(WdfRequestGetIoQueue(Request));
  ext->BulkOutHold = FALSE;
  FinishWrite(ext, SerialGrabWriteFromIsr, STATUS_CANCELLED, RefCancel);
}

void SerialWriteTimeout(WDFTIMER Timer) {
  PSERIAL_DEVICE_EXTENSION ext = SerialGetDeviceExtension(WdfTimerGetParentObject(Timer));
  FinishWrite(ext, SerialGrabWriteFromIsr, STATUS_TIMEOUT, RefTotalTimer);
}

void SerialWrite_Timeout2(PSERIAL_DEVICE_EXTENSION Extension) {
  // No reference of its own: a total timer that is already firing keeps its reference and
  // finishes the write itself, never the next one.
  FinishWrite(Extension, SerialGrabWriteFromIsr, STATUS_TIMEOUT, 0);
}

void SerialWrite_Timeout3(WDFREQUEST Request) {
  PSERIAL_DEVICE_EXTENSION ext = SerialExtensionOfQueue(WdfRequestGetIoQueue(Request));
  // Only the slot's own write, and no reference its timer still holds: a timer already firing
  // finishes it with its own reference.
  (void)SerialTimeOutCurrentRequest(ext, Request, SerialGrabWriteFromIsr, &ext->CurrentWriteRequest,
                                    ext->WriteQueue, ext->WriteRequestTotalTimer, SerialStartWrite,
                                    SerialGetNextWrite);
}

void SerialCompleteWrite(WDFDPC Dpc) {
  PSERIAL_DEVICE_EXTENSION ext = SerialGetDeviceExtension(WdfDpcGetParentObject(Dpc));
  FinishWrite(ext, nullptr, STATUS_SUCCESS, RefTransfer);
}
