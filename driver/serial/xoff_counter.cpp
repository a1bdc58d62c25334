// The XOFF counter once its character is sent: it counts received characters until its count,
// its time-out, a cancel or a new write ends it.
#include "serial/serial.h"

namespace {

// Finishes the counting XOFF counter with Status, the caller holding RefType.
// IRQL: <= DISPATCH_LEVEL; PortLock not held.
void FinishXoff(PSERIAL_DEVICE_EXTENSION Ext, PSERIAL_GRAB_ROUTINE Grab, NTSTATUS Status,
                ULONG64 RefType) {
  KIRQL oldIrql;
  KeAcquireSpinLock(&Ext->PortLock, &oldIrql);
  SerialTryToCompleteCurrent(Ext, Grab, oldIrql, Status, &Ext->CurrentXoffRequest, nullptr, nullptr,
                             Ext->XoffCountTimer, nullptr, nullptr, RefType);
}

}  // namespace

void SerialStartXoffCounter(PSERIAL_DEVICE_EXTENSION Extension) {
  PREQUEST_CONTEXT context = SerialGetRequestContext(Extension->CurrentXoffRequest);
  const SERIAL_XOFF_COUNTER* counter = static_cast<PSERIAL_XOFF_COUNTER>(context->Buffer);
  Extension->XoffCountRemaining = counter->Counter;
  context->Refs |= RefTransfer;
  if (counter->Timeout != 0 &&
      !WdfTimerStart(Extension->XoffCountTimer,
                     -static_cast<LONGLONG>(ULONGLONG{counter->Timeout} * 10'000))) {
    context->Refs |= RefTotalTimer;
  }
}

void SerialGrabXoffFromIsr(PSERIAL_DEVICE_EXTENSION Extension) {
  if (Extension->XoffCountRemaining == 0) return;
  Extension->XoffCountRemaining = 0;
  SerialGetRequestContext(Extension->CurrentXoffRequest)->Refs &= ~RefTransfer;
}

void SerialCancelCurrentXoff(WDFREQUEST Request) {
  PSERIAL_DEVICE_EXTENSION ext = SerialExtensionOfQueue(WdfRequestGetIoQueue(Request));
  FinishXoff(ext, SerialGrabXoffFromIsr, STATUS_CANCELLED, RefCancel);
}

void SerialCompleteXoff(WDFDPC Dpc) {
  PSERIAL_DEVICE_EXTENSION ext = SerialGetDeviceExtension(WdfDpcGetParentObject(Dpc));
  FinishXoff(ext, nullptr, STATUS_SUCCESS, RefTransfer);
}

void SerialTimeoutXoff(WDFTIMER Timer) {
  PSERIAL_DEVICE_EXTENSION ext = SerialGetDeviceExtension(WdfTimerGetParentObject(Timer));
  FinishXoff(ext, SerialGrabXoffFromIsr, STATUS_SERIAL_COUNTER_TIMEOUT, RefTotalTimer);
}
