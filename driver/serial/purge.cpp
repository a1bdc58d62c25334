// The purge kind: each purge request, in turn, cancels the writes and the XOFF counter, the
// reads, and empties the receive ring as its mask asks.
#include "serial/control_requests.h"

namespace {

constexpr ULONG kPurgeMask =
    SERIAL_PURGE_TXABORT | SERIAL_PURGE_RXABORT | SERIAL_PURGE_TXCLEAR | SERIAL_PURGE_RXCLEAR;

}  // namespace

void SerialStartPurge(PSERIAL_DEVICE_EXTENSION Extension) {
  PSERIAL_DEVICE_EXTENSION ext = Extension;
  WDFREQUEST request = nullptr;
  do {
    KIRQL oldIrql;
    KeAcquireSpinLock(&ext->PortLock, &oldIrql);
    PREQUEST_CONTEXT context = SerialGetRequestContext(ext->CurrentPurgeRequest);
    const ULONG mask = *static_cast<PULONG>(context->Buffer);
    KeReleaseSpinLock(&ext->PortLock, oldIrql);

    if ((mask & SERIAL_PURGE_TXABORT) != 0) {
      SerialFlushQueueAndRestart(ext->WriteQueue, &ext->CurrentWriteRequest);
      SerialFlushQueueAndRestart(ext->WriteQueue, &ext->CurrentXoffRequest);
    }
    if ((mask & SERIAL_PURGE_RXABORT) != 0) {
      SerialFlushQueueAndRestart(ext->ReadQueue, &ext->CurrentReadRequest);
    }
    KeAcquireSpinLock(&ext->PortLock, &oldIrql);
    // SERIAL_PURGE_TXCLEAR: the chip keeps no transmit buffer the driver could empty.
    if ((mask & SERIAL_PURGE_RXCLEAR) != 0) SerialPurgeInterruptBuffer(ext);
    context->Status = STATUS_SUCCESS;
    context->Information = 0;
    SerialGetNextRequest(&ext->CurrentPurgeRequest, ext->PurgeQueue, &request, TRUE, ext);
    KeReleaseSpinLock(&ext->PortLock, oldIrql);
  } while (request != nullptr);
}

NTSTATUS SerialPurgeRequest(const CONTROL_CALL& Call) {
  const ULONG mask = *static_cast<PULONG>(Call.In);
  if (mask == 0 || (mask & ~kPurgeMask) != 0) return STATUS_INVALID_PARAMETER;
  Call.Context->Buffer = Call.In;
  SerialStartOrQueue(Call.Ext, Call.Request, Call.Ext->PurgeQueue, &Call.Ext->CurrentPurgeRequest,
                     SerialStartPurge);
  return STATUS_PENDING;
}
