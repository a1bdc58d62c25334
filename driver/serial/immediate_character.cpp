// The immediate character: one character sent ahead of the write queue, past the output holds,
// with the write total time-out of one character. A time-out or cancel takes the character back
// from its transfer, which the chip may hold for as long as its own flow control stops the line:
// the request ends at once, and the transfer's late completion is charged to no later character.
#include "serial/serial.h"

namespace {

// Takes the transfer's reference back and retires the transfer's tag, so its completion finishes
// nothing. IRQL: DISPATCH_LEVEL; PortLock held.
void SerialGrabImmediateFromIsr(PSERIAL_DEVICE_EXTENSION Extension) {
  PREQUEST_CONTEXT context = SerialGetRequestContext(Extension->CurrentImmediateRequest);
  if ((context->Refs & RefTransfer) == 0) return;
  context->Refs &= ~RefTransfer;
  Extension->ImmediateSequence = (Extension->ImmediateSequence + 1) & kTransferSequenceMask;
}

// Finishes the immediate character with Status, the caller holding RefType.
// IRQL: <= DISPATCH_LEVEL; PortLock not held.
void FinishImmediate(PSERIAL_DEVICE_EXTENSION Ext, PSERIAL_GRAB_ROUTINE Grab, NTSTATUS Status,
                     ULONG64 RefType) {
  KIRQL oldIrql;
  KeAcquireSpinLock(&Ext->PortLock, &oldIrql);
  SerialTryToCompleteCurrent(Ext, Grab, oldIrql, Status, &Ext->CurrentImmediateRequest, nullptr,
                             nullptr, Ext->ImmediateTotalTimer, nullptr, SerialGetNextImmediate,
                             RefType);
}

void SerialCancelImmediate(WDFREQUEST Request) {
  PSERIAL_DEVICE_EXTENSION ext = SerialExtensionOfQueue(WdfRequestGetIoQueue(Request));
  FinishImmediate(ext, SerialGrabImmediateFromIsr, STATUS_CANCELLED, RefCancel);
}

// Sends ImmediateChar for the current immediate request. IRQL: DISPATCH_LEVEL; PortLock held.
void SerialGiveImmediateToIsr(PSERIAL_DEVICE_EXTENSION Ext) {
  PREQUEST_CONTEXT context = SerialGetRequestContext(Ext->CurrentImmediateRequest);
  Ext->ImmediateChar = *static_cast<PUCHAR>(context->Buffer);
  context->Refs |= RefTransfer;
  Ext->ImmediateSequence = (Ext->ImmediateSequence + 1) & kTransferSequenceMask;
  if (!NT_SUCCESS(SerialSendCharacter(Ext, &Ext->ImmediateChar,
                                      kTransferForImmediate | Ext->ImmediateSequence))) {
    // Not sent: no completion will release the transfer's reference.
    context->Refs &= ~RefTransfer;
  }
}

}  // namespace

void SerialStartImmediate(PSERIAL_DEVICE_EXTENSION Extension) {
  PSERIAL_DEVICE_EXTENSION ext = Extension;
  KIRQL oldIrql;
  KeAcquireSpinLock(&ext->PortLock, &oldIrql);
  WDFREQUEST request = ext->CurrentImmediateRequest;
  PREQUEST_CONTEXT context = SerialGetRequestContext(request);
  context->Status = STATUS_PENDING;
  const SERIAL_TIMEOUTS& timeouts = ext->PortTimeouts;
  const ULONGLONG total =
      ULONGLONG{timeouts.WriteTotalTimeoutMultiplier} + timeouts.WriteTotalTimeoutConstant;
  context->Refs = 0;
  if (SerialSetCancelRoutine(request, SerialCancelImmediate) == STATUS_CANCELLED) {
    KeReleaseSpinLock(&ext->PortLock, oldIrql);
    SerialCancelImmediate(request);
    return;
  }
  if (total != 0 &&
      !WdfTimerStart(ext->ImmediateTotalTimer, -static_cast<LONGLONG>(total * 10'000))) {
    context->Refs |= RefTotalTimer;
  }
  SerialGiveImmediateToIsr(ext);
  if ((context->Refs & RefTransfer) == 0) {
    // The character could not be sent: it ends as its time-out would, at once.
    SerialTryToCompleteCurrent(ext, SerialGrabImmediateFromIsr, oldIrql, STATUS_TIMEOUT,
                               &ext->CurrentImmediateRequest, nullptr, nullptr,
                               ext->ImmediateTotalTimer, nullptr, SerialGetNextImmediate, 0);
    return;
  }
  KeReleaseSpinLock(&ext->PortLock, oldIrql);
}

void SerialGetNextImmediate(WDFREQUEST* CurrentOpRequest, WDFQUEUE QueueToProcess,
                            WDFREQUEST* NewRequest, BOOLEAN CompleteCurrent,
                            PSERIAL_DEVICE_EXTENSION Extension) {
  UNREFERENCED_PARAMETER(QueueToProcess);
  WDFREQUEST finished = *CurrentOpRequest;
  Extension->TotalCharsQueued -= 1;
  *CurrentOpRequest = nullptr;
  *NewRequest = nullptr;
  if (CompleteCurrent && finished != nullptr) {
    PREQUEST_CONTEXT context = SerialGetRequestContext(finished);
    SerialCompleteRequest(finished, context->Status, context->Information);
  }
}

void SerialCompleteImmediate(WDFDPC Dpc) {
  PSERIAL_DEVICE_EXTENSION ext = SerialGetDeviceExtension(WdfDpcGetParentObject(Dpc));
  FinishImmediate(ext, nullptr, STATUS_SUCCESS, RefTransfer);
}

void SerialTimeoutImmediate(WDFTIMER Timer) {
  PSERIAL_DEVICE_EXTENSION ext = SerialGetDeviceExtension(WdfTimerGetParentObject(Timer));
  FinishImmediate(ext, SerialGrabImmediateFromIsr, STATUS_TIMEOUT, RefTotalTimer);
}
