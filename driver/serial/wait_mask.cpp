// Set-mask and wait-on-mask requests: the mask kind's starter, the pending wait whose result word
// the event side fills (WaitResultSlot), the wait check that reports the events recorded in
// EventHistory, and the paths that finish a pending wait: its events reported, a new mask set
// (result 0), or a cancel (result 0, STATUS_CANCELLED).
#include "serial/serial.h"

namespace {

// Writes Events into the pending wait's result word, disarms the word and queues the wait's
// completion. IRQL: DISPATCH_LEVEL; PortLock held; WaitResultSlot set.
void ReportToWait(PSERIAL_DEVICE_EXTENSION Ext, ULONG Events) {
  *Ext->WaitResultSlot = Events;
  Ext->WaitResultSlot = nullptr;
  SerialGetRequestContext(Ext->CurrentWaitRequest)->Information = sizeof(ULONG);
  (void)WdfDpcEnqueue(Ext->CommWaitDpc);
}

// A new mask: a pending wait ends with no events, the recorded events the new mask does not ask
// for are dropped. IRQL: DISPATCH_LEVEL; PortLock held.
void SerialFinishOldWait(PSERIAL_DEVICE_EXTENSION Ext, ULONG NewMask) {
  if (Ext->WaitResultSlot != nullptr) ReportToWait(Ext, 0);
  Ext->EventHistory &= NewMask;
  Ext->IsrWaitMask = NewMask;
}

// Hands the new current wait to the event side (RefTransfer): events already recorded complete
// it at once, otherwise its result word is armed. IRQL: DISPATCH_LEVEL; PortLock held.
void SerialGiveWaitToIsr(PSERIAL_DEVICE_EXTENSION Ext) {
  PREQUEST_CONTEXT context = SerialGetRequestContext(Ext->CurrentWaitRequest);
  context->Refs |= RefTransfer;
  Ext->WaitResultSlot = static_cast<PULONG>(context->Buffer);
  SerialUSB_ProcessWaitDpc(Ext);
}

// Grab routine of the pending wait: an armed result word is set to 0 and disarmed, and the event
// side's reference goes; a word already written stays for the queued completion. IRQL:
// DISPATCH_LEVEL; PortLock held.
void SerialGrabWaitFromIsr(PSERIAL_DEVICE_EXTENSION Ext) {
  if (Ext->WaitResultSlot == nullptr) return;
  *Ext->WaitResultSlot = 0;
  Ext->WaitResultSlot = nullptr;
  PREQUEST_CONTEXT context = SerialGetRequestContext(Ext->CurrentWaitRequest);
  context->Refs &= ~RefTransfer;
  context->Information = sizeof(ULONG);
}

// Finishes the pending wait with Status, the caller holding RefType. No queue, timer, starter or
// get-next: the slot is emptied when the wait completes. IRQL: <= DISPATCH_LEVEL; PortLock not
// held.
void FinishWait(PSERIAL_DEVICE_EXTENSION Ext, PSERIAL_GRAB_ROUTINE Grab, NTSTATUS Status,
                ULONG64 RefType) {
  KIRQL oldIrql;
  KeAcquireSpinLock(&Ext->PortLock, &oldIrql);
  SerialTryToCompleteCurrent(Ext, Grab, oldIrql, Status, &Ext->CurrentWaitRequest, nullptr, nullptr,
                             nullptr, nullptr, nullptr, RefType);
}

// Cancel routine of the pending wait: it completes with STATUS_CANCELLED and a result word of 0,
// unless its events were already reported (the queued completion then finishes it with them).
void SerialCancelWait(WDFREQUEST Request) {
  PSERIAL_DEVICE_EXTENSION ext = SerialExtensionOfQueue(WdfRequestGetIoQueue(Request));
  FinishWait(ext, SerialGrabWaitFromIsr, STATUS_CANCELLED, RefCancel);
}

}  // namespace

void SerialUSB_ProcessWaitDpc(PSERIAL_DEVICE_EXTENSION Extension) {
  if (Extension->WaitResultSlot == nullptr || Extension->EventHistory == 0) return;
  const ULONG events = Extension->EventHistory;
  Extension->EventHistory = 0;
  ReportToWait(Extension, events);
}

void SerialStartMask(PSERIAL_DEVICE_EXTENSION Extension) {
  PSERIAL_DEVICE_EXTENSION ext = Extension;
  WDFREQUEST cancelled = nullptr;
  KIRQL oldIrql;
  KeAcquireSpinLock(&ext->PortLock, &oldIrql);
  WDFREQUEST request = ext->CurrentMaskRequest;
  while (request != nullptr) {
    PREQUEST_CONTEXT context = SerialGetRequestContext(request);
    BOOLEAN completeIt = TRUE;
    if (context->ControlCode == IOCTL_SERIAL_SET_WAIT_MASK) {
      SerialFinishOldWait(ext, *static_cast<PULONG>(context->Buffer));
      context->Status = STATUS_SUCCESS;
    } else if (ext->IsrWaitMask == 0 || ext->CurrentWaitRequest != nullptr) {
      // Nothing to wait for, or a wait already pending.
      context->Status = STATUS_INVALID_PARAMETER;
    } else {
      context->Refs = 0;
      ext->CurrentWaitRequest = request;
      ext->CurrentMaskRequest = nullptr;
      completeIt = FALSE;
      if (SerialSetCancelRoutine(request, SerialCancelWait) == STATUS_CANCELLED) {
        // Cancelled before it could be marked: finished as its cancel routine would, once
        // PortLock is released.
        cancelled = request;
      } else {
        SerialGiveWaitToIsr(ext);
      }
    }
    SerialGetNextRequest(&ext->CurrentMaskRequest, ext->MaskQueue, &request, completeIt, ext);
  }
  KeReleaseSpinLock(&ext->PortLock, oldIrql);
  if (cancelled != nullptr) SerialCancelWait(cancelled);
}

void SerialCompleteWait(WDFDPC Dpc) {
  PSERIAL_DEVICE_EXTENSION ext = SerialGetDeviceExtension(WdfDpcGetParentObject(Dpc));
  FinishWait(ext, nullptr, STATUS_SUCCESS, RefTransfer);
}
