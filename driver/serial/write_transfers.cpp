// The bulk-out side of the transmit path: handing the current write to the pipe in transfers of
// at most MaxBulkOutLength bytes, single characters sent outside the write queue, and the
// completion of every bulk-out transfer, accounted to the request it was sent for. The
// transmitter is marked empty when the last transfer in flight completes with no write bytes
// left: the chip has then taken every byte handed to it.
#include "chip/chip.h"
#include "frame/frame.h"
#include "frame/trace.h"
#include "serial/serial.h"

namespace {

// Builds the next transfer of the current write from WriteNextByte by the length rule, and
// counts it in flight. When it cannot be built the write keeps RefTransfer and ends by its timer
// or a cancel, except on a chip that takes no data (STATUS_NO_SUCH_DEVICE: the chip was marked
// counterfeit), where the caller fails the write at once. IRQL: DISPATCH_LEVEL; PortLock held.
NTSTATUS BuildNextWriteTransfer(PSERIAL_DEVICE_EXTENSION Ext, WDFREQUEST* Transfer) {
  ULONG length = Ext->WriteRemaining;
  if (Ext->BufferSize != 0 && length > Ext->BufferSize) length = Ext->BufferSize;
  if (length > Ext->MaxBulkOutLength) length = Ext->MaxBulkOutLength;
  const NTSTATUS status = SerialUSB_BuildTransfer(
      Ext, PIPE_BULK_OUT, Ext->WriteNextByte, length,
      kTransferForWrite | (Ext->WriteSequence & kTransferSequenceMask), Transfer);
  if (!NT_SUCCESS(status)) {
    SerialTraceIgnored(Ext->DeviceInstanceNumber, TraceAreaQueues, "building a write transfer",
                       status);
    return status;
  }
  Ext->BulkOutLength = length;
  InterlockedIncrement(&Ext->BulkOutInFlight);
  Ext->TransmitterEmpty = FALSE;
  return STATUS_SUCCESS;
}

// Fails the current write because its chip takes no data; Information is the bytes the chip
// already took. IRQL: DISPATCH_LEVEL; PortLock held on entry (acquired at IrqlForRelease),
// released on return.
void FailCurrentWrite(PSERIAL_DEVICE_EXTENSION Ext, NTSTATUS Status, KIRQL IrqlForRelease) {
  SerialTryToCompleteCurrent(Ext, SerialGrabWriteFromIsr, IrqlForRelease, Status,
                             &Ext->CurrentWriteRequest, Ext->WriteQueue, nullptr,
                             Ext->WriteRequestTotalTimer, SerialStartWrite, SerialGetNextWrite, 0);
}

// Sends a transfer built under PortLock, after the lock is released; a send that fails undoes
// its count. IRQL: <= DISPATCH_LEVEL; PortLock not held.
void SendWriteTransfer(PSERIAL_DEVICE_EXTENSION Ext, WDFREQUEST Transfer, ULONG Sequence) {
  const NTSTATUS status = SerialUSB_SendTransfer(Ext, PIPE_BULK_OUT, Transfer);
  if (NT_SUCCESS(status)) return;
  SerialTraceIgnored(Ext->DeviceInstanceNumber, TraceAreaQueues, "sending a write transfer",
                     status);
  KIRQL oldIrql;
  KeAcquireSpinLock(&Ext->PortLock, &oldIrql);
  InterlockedDecrement(&Ext->BulkOutInFlight);
  if (Ext->WriteSequence == Sequence) Ext->BulkOutLength = 0;
  KeReleaseSpinLock(&Ext->PortLock, oldIrql);
}

// A transfer failed. While an application uses the port: the current write, when the transfer
// was its own, ends as timed out on later chips; a chip gone from the bus is cleaned up.
// An immediate character whose transfer failed ends as timed out, as no other completion comes.
// IRQL: DISPATCH_LEVEL; PortLock held on entry (acquired at IrqlForRelease), released on return.
void WriteTransferFailed(PSERIAL_DEVICE_EXTENSION Ext, ULONG Tag, NTSTATUS Status,
                         KIRQL IrqlForRelease) {
  const ULONG kind = Tag & kTransferTagKind;
  const BOOLEAN ownWrite =
      kind == kTransferForWrite && Ext->CurrentWriteRequest != nullptr &&
      (Tag & kTransferSequenceMask) == (Ext->WriteSequence & kTransferSequenceMask);
  if (ownWrite) Ext->BulkOutLength = 0;  // none of its bytes reached the chip
  if (Status == STATUS_NO_SUCH_DEVICE) Ext->DeviceConnected = FALSE;  // before the time-out below
  SerialTraceDevice(Ext->DeviceInstanceNumber, TraceLevelError, TraceAreaQueues,
                    "bulk-out transfer failed (0x%08X)", static_cast<ULONG>(Status));
  if (SerialIsCurrentImmediateTransfer(Ext, Tag)) {
    SerialTryToCompleteCurrent(
        Ext, nullptr, IrqlForRelease, STATUS_TIMEOUT, &Ext->CurrentImmediateRequest, nullptr,
        nullptr, Ext->ImmediateTotalTimer, nullptr, SerialGetNextImmediate, RefTransfer);
  } else {
    KeReleaseSpinLock(&Ext->PortLock, IrqlForRelease);
  }
  if (!Ext->AP_Open_COM_Port) return;
  if (ownWrite && Ext->DriverType >= DRIVER_TYPE_VX4810QR) SerialWrite_Timeout2(Ext);
  if (Status == STATUS_NO_SUCH_DEVICE) {
    Ext->DeviceConnected = FALSE;
    SerialEvtDeviceContextCleanup(Ext->Device);
  }
}

}  // namespace

void SerialGiveWriteToIsr(PSERIAL_DEVICE_EXTENSION Extension) {
  PSERIAL_DEVICE_EXTENSION ext = Extension;
  if ((ext->HandFlow.FlowReplace & SERIAL_RTS_MASK) == SERIAL_TRANSMIT_TOGGLE) SerialSetRTS(ext);
  KIRQL oldIrql;
  KeAcquireSpinLock(&ext->PortLock, &oldIrql);
  WDFREQUEST request = ext->CurrentWriteRequest;
  PREQUEST_CONTEXT context = request != nullptr ? SerialGetRequestContext(request) : nullptr;
  // Only a live write not yet with the pipe: a held write is offered again by every UART state
  // and by XON, and a write being finished is not started again.
  if (context == nullptr || (context->Refs & RefTransfer) != 0 ||
      (context->Refs & RefCancel) == 0 || context->CancelHandler == nullptr) {
    KeReleaseSpinLock(&ext->PortLock, oldIrql);
    return;
  }
  if (SerialIsXoffCounter(context)) {
    ext->WriteRemaining = 1;
    ext->WriteNextByte = &static_cast<PSERIAL_XOFF_COUNTER>(context->Buffer)->XoffChar;
  } else {
    ext->WriteRemaining = context->Length;
    ext->WriteNextByte = static_cast<PUCHAR>(context->Buffer);
  }
  if ((ext->TXHolding & (SERIAL_TX_CTS | SERIAL_TX_XOFF)) != 0 || ext->XOffReceived) {
    ext->WriteRemaining = 0;
    ext->BulkOutHold = TRUE;
    KeReleaseSpinLock(&ext->PortLock, oldIrql);
    return;
  }
  ext->BulkOutHold = FALSE;
  context->Refs |= RefTransfer;
  ext->WriteSequence = (ext->WriteSequence + 1) & kTransferSequenceMask;
  const ULONG sequence = ext->WriteSequence;
  WDFREQUEST transfer = nullptr;
  if (BuildNextWriteTransfer(ext, &transfer) == STATUS_NO_SUCH_DEVICE) {
    FailCurrentWrite(ext, STATUS_NO_SUCH_DEVICE, oldIrql);
    return;
  }
  KeReleaseSpinLock(&ext->PortLock, oldIrql);
  if (transfer != nullptr) SendWriteTransfer(ext, transfer, sequence);
}

NTSTATUS SerialSendCharacter(PSERIAL_DEVICE_EXTENSION Extension, PUCHAR Character, ULONG Tag) {
  InterlockedIncrement(&Extension->BulkOutInFlight);
  Extension->TransmitterEmpty = FALSE;
  const NTSTATUS status = SerialUSB_AsyncTransfer(Extension, PIPE_BULK_OUT, Character, 1, Tag);
  if (!NT_SUCCESS(status)) InterlockedDecrement(&Extension->BulkOutInFlight);
  return status;
}

void EvtRequestWriteCompletionRoutine(WDFREQUEST Request, WDFIOTARGET Target,
                                      PWDF_REQUEST_COMPLETION_PARAMS Params, WDFCONTEXT Context) {
  UNREFERENCED_PARAMETER(Target);
  PSERIAL_DEVICE_EXTENSION ext = static_cast<PSERIAL_DEVICE_EXTENSION>(Context);
  const ULONG tag = SerialGetTransferContext(Request)->Tag;
  const NTSTATUS status = Params->IoStatus.Status;
  const ULONG bytes =
      static_cast<ULONG>(Params->Parameters.Usb.Completion->Parameters.PipeWrite.Length);
  // The transfer and its memory (a child of the request) go first: nothing below reads them.
  WdfObjectDelete(Request);

  KIRQL oldIrql;
  KeAcquireSpinLock(&ext->PortLock, &oldIrql);
  InterlockedDecrement(&ext->BulkOutInFlight);
  if (!NT_SUCCESS(status)) {
    WriteTransferFailed(ext, tag, status, oldIrql);
    return;
  }
  ext->PerfStats.TransmittedCount += bytes;
  ext->WmiPerfData.TransmittedCount += bytes;

  WDFREQUEST next = nullptr;
  NTSTATUS nextStatus = STATUS_SUCCESS;
  const ULONG kind = tag & kTransferTagKind;
  if (kind == kTransferForWrite && ext->CurrentWriteRequest != nullptr &&
      ext->WriteRemaining != 0 && (tag & kTransferSequenceMask) == ext->WriteSequence) {
    ext->BulkOutLength = 0;
    ext->WriteNextByte += bytes;
    ext->WriteRemaining -= bytes < ext->WriteRemaining ? bytes : ext->WriteRemaining;
    if (ext->WriteRemaining != 0) {
      nextStatus = BuildNextWriteTransfer(ext, &next);
    } else {
      PREQUEST_CONTEXT context = SerialGetRequestContext(ext->CurrentWriteRequest);
      context->Information = SerialIsXoffCounter(context) ? 1 : context->Length;
      WdfDpcEnqueue(ext->CompleteWriteDpc);
    }
  } else if (SerialIsCurrentImmediateTransfer(ext, tag)) {
    WdfDpcEnqueue(ext->CompleteImmediateDpc);
  }
  if (ext->WriteRemaining == 0) {
    if (ext->IsrWaitMask != 0) {
      if ((ext->IsrWaitMask & SERIAL_EV_TXEMPTY) != 0) ext->EventHistory |= SERIAL_EV_TXEMPTY;
      SerialUSB_ProcessWaitDpc(ext);
    }
    if (ext->BulkOutInFlight == 0) ext->TransmitterEmpty = TRUE;
  }
  if (nextStatus == STATUS_NO_SUCH_DEVICE) {
    FailCurrentWrite(ext, STATUS_NO_SUCH_DEVICE, oldIrql);
    return;
  }
  const ULONG sequence = ext->WriteSequence;
  KeReleaseSpinLock(&ext->PortLock, oldIrql);
  if (next != nullptr) SendWriteTransfer(ext, next, sequence);
}
