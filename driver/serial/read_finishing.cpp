// Finishing the current read: full (the completion DPC), on its total or interval time-out, when
// cancelled, and when the bulk-in reader fails. Each path takes the read back from the receiver
// and drops its reference under PortLock; the last holder completes it and starts the next one.
#include "serial/receive.h"

namespace {

PSERIAL_DEVICE_EXTENSION ExtensionOfTimer(WDFTIMER Timer) {
  return SerialGetDeviceExtension(WdfTimerGetParentObject(Timer));
}

// Drops RefType of the current read with the read kind's routines. PortLock held on entry
// (acquired at IrqlForRelease) and released on return.
void FinishRead(PSERIAL_DEVICE_EXTENSION Ext, KIRQL IrqlForRelease, PSERIAL_GRAB_ROUTINE Grab,
                NTSTATUS Status, ULONG64 RefType) {
  SerialTryToCompleteCurrent(Ext, Grab, IrqlForRelease, Status, &Ext->CurrentReadRequest,
                             Ext->ReadQueue, Ext->ReadRequestIntervalTimer,
                             Ext->ReadRequestTotalTimer, SerialStartRead, SerialGetNextRequest,
                             RefType);
}

// Restarts the interval check; the timer keeps its reference. PortLock held.
void PollIntervalAgain(PSERIAL_DEVICE_EXTENSION Ext) {
  (void)WdfTimerStart(Ext->ReadRequestIntervalTimer, *Ext->IntervalPollPeriod);
}

}  // namespace

void SerialGrabReadFromIsr(PSERIAL_DEVICE_EXTENSION Extension) {
  if (Extension->ReadBufferBase == Extension->InterruptReadBuffer) return;
  PREQUEST_CONTEXT context = SerialGetRequestContext(Extension->CurrentReadRequest);
  context->Information =
      static_cast<ULONG_PTR>(Extension->RxWritePos - static_cast<PUCHAR>(context->Buffer));
  KeAcquireSpinLockAtDpcLevel(&Extension->RxBufferLock);
  SerialReturnToRing(Extension);
  KeReleaseSpinLockFromDpcLevel(&Extension->RxBufferLock);
  context->Refs &= ~RefTransfer;
}

void SerialCancelCurrentRead(WDFREQUEST Request) {
  PSERIAL_DEVICE_EXTENSION ext = SerialExtensionOfQueue(WdfRequestGetIoQueue(Request));
  KIRQL oldIrql;
  KeAcquireSpinLock(&ext->PortLock, &oldIrql);
  ext->LastReadCount = SERIAL_COMPLETE_READ_CANCEL;
  FinishRead(ext, oldIrql, SerialGrabReadFromIsr, STATUS_CANCELLED, RefCancel);
}

void SerialCompleteRead(WDFDPC Dpc) {
  PSERIAL_DEVICE_EXTENSION ext = SerialGetDeviceExtension(WdfDpcGetParentObject(Dpc));
  KIRQL oldIrql;
  KeAcquireSpinLock(&ext->PortLock, &oldIrql);
  ext->LastReadCount = SERIAL_COMPLETE_READ_COMPLETE;
  FinishRead(ext, oldIrql, nullptr, STATUS_SUCCESS, RefTransfer);
}

void SerialReadTimeout(WDFTIMER Timer) {
  PSERIAL_DEVICE_EXTENSION ext = ExtensionOfTimer(Timer);
  KIRQL oldIrql;
  KeAcquireSpinLock(&ext->PortLock, &oldIrql);
  ext->LastReadCount = SERIAL_COMPLETE_READ_TOTAL;
  FinishRead(ext, oldIrql, SerialGrabReadFromIsr, STATUS_TIMEOUT, RefTotalTimer);
}

void SerialIntervalReadTimeout(WDFTIMER Timer) {
  PSERIAL_DEVICE_EXTENSION ext = ExtensionOfTimer(Timer);
  KIRQL oldIrql;
  KeAcquireSpinLock(&ext->PortLock, &oldIrql);
  // A read another holder finished while this check was due: finish it as that holder said.
  switch (ext->LastReadCount) {
    case SERIAL_COMPLETE_READ_TOTAL:
      FinishRead(ext, oldIrql, SerialGrabReadFromIsr, STATUS_TIMEOUT, RefIntervalTimer);
      return;
    case SERIAL_COMPLETE_READ_COMPLETE:
      FinishRead(ext, oldIrql, SerialGrabReadFromIsr, STATUS_SUCCESS, RefIntervalTimer);
      return;
    case SERIAL_COMPLETE_READ_CANCEL:
      FinishRead(ext, oldIrql, SerialGrabReadFromIsr, STATUS_CANCELLED, RefIntervalTimer);
      return;
    default:
      break;
  }
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  if (ext->ReadSinceCheck != 0) {
    // Characters came since the last check: the interval starts again.
    ext->LastReadCount = static_cast<LONG>(ext->ReadSinceCheck);
    ext->ReadSinceCheck = 0;
    ext->LastCharTime = now.QuadPart;
  } else if (ext->LastReadCount != 0 && now.QuadPart - ext->LastCharTime >= ext->IntervalTime) {
    // No character for the whole interval after the first one.
    FinishRead(ext, oldIrql, SerialGrabReadFromIsr, STATUS_TIMEOUT, RefIntervalTimer);
    return;
  }
  PollIntervalAgain(ext);
  KeReleaseSpinLock(&ext->PortLock, oldIrql);
}

void SerialRead_Timeout2(PSERIAL_DEVICE_EXTENSION Extension) {
  KIRQL oldIrql;
  KeAcquireSpinLock(&Extension->PortLock, &oldIrql);
  WDFREQUEST request = Extension->CurrentReadRequest;
  // Only a read waiting for characters is finished; one being started or completed meanwhile is
  // left to the path that holds it.
  if (request == nullptr || (SerialGetRequestContext(request)->Refs & RefTransfer) == 0) {
    KeReleaseSpinLock(&Extension->PortLock, oldIrql);
    return;
  }
  // As on its total time-out; an interval check already due then finishes it the same way.
  Extension->LastReadCount = SERIAL_COMPLETE_READ_TOTAL;
  FinishRead(Extension, oldIrql, SerialGrabReadFromIsr, STATUS_TIMEOUT, 0);
}
