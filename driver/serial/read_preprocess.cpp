// Reads that must return at once (read interval time-out MAXULONG, both total values 0) are
// answered from the receive ring before the framework queues them; every other read goes on to the
// framework and the read entry point.
#include "serial/receive.h"

namespace {

// TRUE when the port answers the read itself: return-at-once time-outs, a port that serves reads,
// and a receiver storing into the ring (a current read filling its own buffer is not overtaken).
// PortLock held.
BOOLEAN AnsweredAtOnce(const SERIAL_DEVICE_EXTENSION* Ext) {
  const SERIAL_TIMEOUTS& timeouts = Ext->PortTimeouts;
  return timeouts.ReadIntervalTimeout == MAXULONG && timeouts.ReadTotalTimeoutMultiplier == 0 &&
         timeouts.ReadTotalTimeoutConstant == 0 && Ext->IsVornelixChip && !SerialIsRefused(Ext) &&
         Ext->DeviceConnected && !SerialErrorAbortInForce(Ext) &&
         Ext->InterruptReadBuffer != nullptr && Ext->ReadBufferBase == Ext->InterruptReadBuffer;
}

}  // namespace

NTSTATUS SerialWdmFileRead(WDFDEVICE Device, PIRP Irp) {
  PSERIAL_DEVICE_EXTENSION ext = SerialGetDeviceExtension(Device);
  const ULONG length = IoGetCurrentIrpStackLocation(Irp)->Parameters.Read.Length;
  auto* buffer = static_cast<PUCHAR>(Irp->AssociatedIrp.SystemBuffer != nullptr
                                         ? Irp->AssociatedIrp.SystemBuffer
                                         : Irp->UserBuffer);
  KIRQL oldIrql;
  KeAcquireSpinLock(&ext->PortLock, &oldIrql);
  if (AnsweredAtOnce(ext) && (buffer != nullptr || length == 0)) {
    const ULONG moved = GetCharsFromIntBuffer2(ext, buffer, length);
    SerialUpdateInterruptBuffer(ext, moved);
    KeReleaseSpinLock(&ext->PortLock, oldIrql);
    Irp->IoStatus.Status = STATUS_SUCCESS;
    Irp->IoStatus.Information = moved;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
  }
  KeReleaseSpinLock(&ext->PortLock, oldIrql);
  IoSkipCurrentIrpStackLocation(Irp);
  return WdfDeviceWdmDispatchPreprocessedIrp(Device, Irp);
}
