// Read requests: the read entry point and the read kind's starter, which serves each read from the
// receive ring under the read time-outs and leaves a read that must wait filling its own buffer,
// with its total and interval timers running. The starter also serves queue-size requests.
#include "serial/receive.h"

namespace {

constexpr LONGLONG kHundredNsPerMs = 10'000;
// The longest total time-out a timer can hold, in milliseconds.
constexpr ULONGLONG kLongestTotalMs = 0x7FFF'FFFF'FFFF'FFFFull / kHundredNsPerMs;

// How a read is served under the port's read time-outs.
struct ReadPlan {
  BOOLEAN ReturnAtOnce = FALSE;     // with what the ring holds, possibly nothing
  BOOLEAN ReturnOnAnyData = FALSE;  // as soon as it holds one character
  BOOLEAN CutDownToOne = FALSE;     // finding nothing, it waits for one character only
  BOOLEAN UseTotal = FALSE;
  BOOLEAN UseInterval = FALSE;
  LONGLONG TotalDue = 0;  // relative, 100 ns units
};

// The read's plan from the port's read time-outs; sets the interval state of an interval read.
// PortLock held.
ReadPlan PlanRead(PSERIAL_DEVICE_EXTENSION Ext, ULONG Length) {
  const SERIAL_TIMEOUTS timeouts = Ext->PortTimeouts;
  const ULONG interval = timeouts.ReadIntervalTimeout;
  ReadPlan plan;
  if (interval != 0 && interval != MAXULONG) {
    plan.UseInterval = TRUE;
    Ext->IntervalTime = static_cast<LONGLONG>(interval) * kHundredNsPerMs;
    Ext->IntervalPollPeriod = Ext->IntervalTime < Ext->IntervalPollCutover ? &Ext->IntervalPollShort
                                                                           : &Ext->IntervalPollLong;
  }
  ULONG multiplier = timeouts.ReadTotalTimeoutMultiplier;
  const ULONG constant = timeouts.ReadTotalTimeoutConstant;
  if (interval == MAXULONG) {
    if (multiplier == 0 && constant == 0) {
      plan.ReturnAtOnce = TRUE;
      return plan;
    }
    if (constant == MAXULONG) return plan;  // waits until full
    plan.UseTotal = TRUE;
    plan.ReturnOnAnyData = TRUE;
    if (multiplier == MAXULONG) {
      multiplier = 0;
      plan.CutDownToOne = TRUE;
    }
  } else {
    plan.UseTotal = multiplier != 0 || constant != 0;
  }
  if (plan.UseTotal) {
    ULONGLONG totalMs = static_cast<ULONGLONG>(multiplier) * Length + constant;
    if (totalMs > kLongestTotalMs) totalMs = kLongestTotalMs;
    plan.TotalDue = -static_cast<LONGLONG>(totalMs) * kHundredNsPerMs;
  }
  return plan;
}

// Starts the current request of the read kind. TRUE when it is finished (its Status and
// Information set) and is to be completed; FALSE when it stays current, waiting for characters.
// PortLock not held.
BOOLEAN StartCurrentRead(PSERIAL_DEVICE_EXTENSION Ext) {
  WDFREQUEST request = Ext->CurrentReadRequest;
  PREQUEST_CONTEXT context = SerialGetRequestContext(request);
  if (context->RequestType != WdfRequestTypeRead) {
    SerialResizeBuffer(Ext);
    return TRUE;
  }
  Ext->CharsStillNeeded = context->Length;
  (void)WdfTimerStop(Ext->ReadRequestTotalTimer, FALSE);
  (void)WdfTimerStop(Ext->ReadRequestIntervalTimer, FALSE);

  KIRQL oldIrql;
  KeAcquireSpinLock(&Ext->PortLock, &oldIrql);
  if (!Ext->DeviceConnected) {
    // The chip left after the entry point let the read in: no bulk-in read will come to end it.
    KeReleaseSpinLock(&Ext->PortLock, oldIrql);
    context->Status = STATUS_NO_SUCH_DEVICE;
    context->Information = 0;
    return TRUE;
  }
  const ReadPlan plan = PlanRead(Ext, context->Length);
  const ULONG moved = SerialGetCharsFromIntBuffer(Ext);
  if (plan.ReturnAtOnce || Ext->CharsStillNeeded == 0 ||
      (plan.ReturnOnAnyData && context->Information != 0)) {
    SerialUpdateInterruptBuffer(Ext, moved);
    KeReleaseSpinLock(&Ext->PortLock, oldIrql);
    context->Status = STATUS_SUCCESS;
    return TRUE;
  }

  context->Refs = 0;
  if (plan.CutDownToOne) {
    Ext->CharsStillNeeded = 1;
    context->Length = 1;
  }
  KeAcquireSpinLockAtDpcLevel(&Ext->RxBufferLock);
  const BOOLEAN completed = SerialUpdateAndSwitchToUser(Ext, moved);
  KeReleaseSpinLockFromDpcLevel(&Ext->RxBufferLock);
  if (completed) {
    KeReleaseSpinLock(&Ext->PortLock, oldIrql);
    context->Status = STATUS_SUCCESS;
    return TRUE;
  }

  if (!NT_SUCCESS(SerialSetCancelRoutine(request, SerialCancelCurrentRead))) {
    // Cancelled before it could be marked: its cancel routine is ours to run, without PortLock.
    KeReleaseSpinLock(&Ext->PortLock, oldIrql);
    SerialCancelCurrentRead(request);
    return FALSE;
  }
  if (plan.UseTotal && !WdfTimerStart(Ext->ReadRequestTotalTimer, plan.TotalDue)) {
    context->Refs |= RefTotalTimer;
  }
  if (plan.UseInterval) {
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    Ext->LastCharTime = now.QuadPart;
    if (!WdfTimerStart(Ext->ReadRequestIntervalTimer, *Ext->IntervalPollPeriod)) {
      context->Refs |= RefIntervalTimer;
    }
  }
  KeReleaseSpinLock(&Ext->PortLock, oldIrql);
  return FALSE;
}

}  // namespace

void SerialEvtIoRead(WDFQUEUE Queue, WDFREQUEST Request, size_t Length) {
  PSERIAL_DEVICE_EXTENSION ext = SerialExtensionOfQueue(Queue);
  // A chip without the product identity, a refused chip and a gone one move no data.
  if (!ext->IsVornelixChip || SerialIsRefused(ext) || !ext->DeviceConnected) {
    SerialCompleteRequest(Request, STATUS_NO_SUCH_DEVICE, 0);
    return;
  }
  if (SerialCompleteIfError(ext, Request) != STATUS_SUCCESS) return;
  PREQUEST_CONTEXT context = SerialGetRequestContext(Request);
  context->RequestType = WdfRequestTypeRead;
  context->Length = static_cast<ULONG>(Length);
  NTSTATUS status = WdfRequestRetrieveOutputBuffer(Request, Length, &context->Buffer, nullptr);
  if (!NT_SUCCESS(status)) {
    SerialCompleteRequest(Request, status, 0);
    return;
  }
  SerialStartOrQueue(ext, Request, ext->ReadQueue, &ext->CurrentReadRequest, SerialStartRead);
}

void SerialStartRead(PSERIAL_DEVICE_EXTENSION Extension) {
  WDFREQUEST next = nullptr;
  do {
    if (!StartCurrentRead(Extension)) return;
    KIRQL oldIrql;
    KeAcquireSpinLock(&Extension->PortLock, &oldIrql);
    SerialGetNextRequest(&Extension->CurrentReadRequest, Extension->ReadQueue, &next, TRUE,
                         Extension);
    KeReleaseSpinLock(&Extension->PortLock, oldIrql);
  } while (next != nullptr);
}
