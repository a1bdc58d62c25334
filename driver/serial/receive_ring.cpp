// The receive ring: moving characters out of it, its fill accounting and the input holds released
// as it drains, the switch of the receiver to a read's own buffer and back, its purge, and its
// replacement by a larger ring.
#include "chip/chip.h"
#include "frame/frame.h"
#include "serial/receive.h"

namespace {

// Copies Count characters (Count <= CharsInInterruptBuffer), oldest first, to Destination in at
// most two block moves and advances RxReadPos past them.
void CopyFromRing(PSERIAL_DEVICE_EXTENSION Ext, PUCHAR Destination, ULONG Count) {
  if (Count == 0) return;
  PUCHAR ringEnd = Ext->InterruptReadBuffer + Ext->BufferSize;
  const ULONG toEnd = static_cast<ULONG>(ringEnd - Ext->RxReadPos);
  if (toEnd > Count) {
    RtlCopyMemory(Destination, Ext->RxReadPos, Count);
    Ext->RxReadPos += Count;
    return;
  }
  RtlCopyMemory(Destination, Ext->RxReadPos, toEnd);
  RtlCopyMemory(Destination + toEnd, Ext->InterruptReadBuffer, Count - toEnd);
  Ext->RxReadPos = Ext->InterruptReadBuffer + (Count - toEnd);
}

// Sends the next bulk-in read unless one is outstanding.
void RestartBulkIn(PSERIAL_DEVICE_EXTENSION Ext) {
  if (Ext->BulkInPending) return;
  SerialTraceIgnored(Ext->DeviceInstanceNumber, TraceAreaQueues, "restarting the bulk-in read",
                     SerialUSB_AsyncTransfer(Ext, PIPE_BULK_IN, nullptr, Ext->BulkInMaxPacketSize,
                                             kNoTransferTag));
}

}  // namespace

ULONG SerialGetCharsFromIntBuffer(PSERIAL_DEVICE_EXTENSION Extension) {
  WDFREQUEST request = Extension->CurrentReadRequest;
  if (request == nullptr) return 0;
  PREQUEST_CONTEXT context = SerialGetRequestContext(request);
  const ULONG held = Extension->CharsInInterruptBuffer;
  const ULONG count = held < Extension->CharsStillNeeded ? held : Extension->CharsStillNeeded;
  PUCHAR destination =
      static_cast<PUCHAR>(context->Buffer) + (context->Length - Extension->CharsStillNeeded);
  CopyFromRing(Extension, destination, count);
  Extension->CharsStillNeeded -= count;
  context->Information += count;
  return count;
}

ULONG GetCharsFromIntBuffer2(PSERIAL_DEVICE_EXTENSION Extension, PUCHAR Buffer, ULONG Length) {
  const ULONG held = Extension->CharsInInterruptBuffer;
  const ULONG count = held < Length ? held : Length;
  CopyFromRing(Extension, Buffer, count);
  return count;
}

void SerialUpdateInterruptBuffer(PSERIAL_DEVICE_EXTENSION Extension, ULONG CharsMoved) {
  Extension->CharsInInterruptBuffer -= CharsMoved;
  SerialHandleReducedIntBuffer(Extension);
}

BOOLEAN SerialUpdateAndSwitchToUser(PSERIAL_DEVICE_EXTENSION Extension, ULONG CharsMoved) {
  SerialUpdateInterruptBuffer(Extension, CharsMoved);
  SerialUpdateInterruptBuffer(Extension, SerialGetCharsFromIntBuffer(Extension));
  if (Extension->CharsStillNeeded == 0) return TRUE;
  PREQUEST_CONTEXT context = SerialGetRequestContext(Extension->CurrentReadRequest);
  PUCHAR buffer = static_cast<PUCHAR>(context->Buffer);
  Extension->LastReadCount = static_cast<LONG>(context->Information);
  Extension->ReadSinceCheck = 0;
  Extension->ReadBufferBase = buffer;
  Extension->RxWritePos = buffer + context->Information;
  Extension->RxLastSlot = buffer + context->Length - 1;
  context->Refs |= RefTransfer;
  return FALSE;
}

void SerialReturnToRing(PSERIAL_DEVICE_EXTENSION Extension) {
  PUCHAR ring = Extension->InterruptReadBuffer;
  Extension->CharsInInterruptBuffer = 0;
  Extension->ReadBufferBase = ring;
  Extension->RxWritePos = ring;
  Extension->RxReadPos = ring;
  // The ring is gone only once the port has closed; no position then points anywhere.
  Extension->RxLastSlot = ring == nullptr ? nullptr : ring + Extension->BufferSize - 1;
}

void SerialMoveToNewIntBuffer(PSERIAL_DEVICE_EXTENSION Extension, PUCHAR NewBuffer) {
  CopyFromRing(Extension, NewBuffer, Extension->CharsInInterruptBuffer);
}

void SerialUpdateAndSwitchToNew(PSERIAL_DEVICE_EXTENSION Extension, PUCHAR NewBuffer,
                                ULONG NewSize) {
  Extension->InterruptReadBuffer = NewBuffer;
  Extension->ReadBufferBase = NewBuffer;
  Extension->RxReadPos = NewBuffer;
  Extension->RxWritePos = NewBuffer + Extension->CharsInInterruptBuffer;
  Extension->RxLastSlot = NewBuffer + NewSize - 1;
  Extension->BufferSize = NewSize;
  // The new size's limits replace any the hand-flow request set.
  SerialSetReceiveLimits(Extension);
  Extension->WmiCommData.XoffXmitThreshold = static_cast<ULONG>(Extension->HandFlow.XoffLimit);
  Extension->WmiCommData.XonXmitThreshold = static_cast<ULONG>(Extension->HandFlow.XonLimit);
  SerialHandleReducedIntBuffer(Extension);
}

void SerialResizeBuffer(PSERIAL_DEVICE_EXTENSION Extension) {
  PREQUEST_CONTEXT context = SerialGetRequestContext(Extension->CurrentReadRequest);
  auto* newBuffer = static_cast<PUCHAR>(context->NewRxBuffer);
  context->NewRxBuffer = nullptr;
  context->Information = 0;
  context->Status = STATUS_SUCCESS;
  const ULONG newSize = static_cast<const SERIAL_QUEUE_SIZE*>(context->Buffer)->InSize;

  PUCHAR unused = newBuffer;
  KIRQL oldIrql;
  KeAcquireSpinLock(&Extension->PortLock, &oldIrql);
  // The ring grows only; a request overtaken by a larger one changes nothing.
  if (newBuffer != nullptr && Extension->InterruptReadBuffer != nullptr &&
      Extension->BufferSize < newSize) {
    unused = Extension->InterruptReadBuffer;
    SerialMoveToNewIntBuffer(Extension, newBuffer);
    KeAcquireSpinLockAtDpcLevel(&Extension->RxBufferLock);
    SerialUpdateAndSwitchToNew(Extension, newBuffer, newSize);
    KeReleaseSpinLockFromDpcLevel(&Extension->RxBufferLock);
  }
  KeReleaseSpinLock(&Extension->PortLock, oldIrql);
  if (unused != nullptr) SerialFreePool(unused);
}

void SerialPurgeInterruptBuffer(PSERIAL_DEVICE_EXTENSION Extension) {
  if (Extension->ReadBufferBase != Extension->InterruptReadBuffer) return;
  KeAcquireSpinLockAtDpcLevel(&Extension->RxBufferLock);
  SerialReturnToRing(Extension);
  KeReleaseSpinLockFromDpcLevel(&Extension->RxBufferLock);
  SerialHandleReducedIntBuffer(Extension);
}

void SerialHandleReducedIntBuffer(PSERIAL_DEVICE_EXTENSION Extension) {
  if (Extension->RXHolding == 0 ||
      static_cast<LONGLONG>(Extension->CharsInInterruptBuffer) > Extension->HandFlow.XonLimit) {
    return;
  }
  // A line lowered for a handshake still in force rises again: the far end may go on.
  if ((Extension->RXHolding & SERIAL_RX_DTR) != 0) {
    Extension->RXHolding &= ~SERIAL_RX_DTR;
    if ((Extension->HandFlow.ControlHandShake & SERIAL_DTR_MASK) == SERIAL_DTR_HANDSHAKE) {
      SerialSetDTR(Extension);
    }
  }
  if ((Extension->RXHolding & SERIAL_RX_RTS) != 0) {
    Extension->RXHolding &= ~SERIAL_RX_RTS;
    if ((Extension->HandFlow.FlowReplace & SERIAL_RTS_MASK) == SERIAL_RTS_HANDSHAKE) {
      SerialSetRTS(Extension);
    }
    RestartBulkIn(Extension);
  }
  if ((Extension->RXHolding & SERIAL_RX_XOFF) != 0) {
    Extension->RXHolding &= ~SERIAL_RX_XOFF;
    RestartBulkIn(Extension);
    if (SerialSendsFlowChars(Extension)) SerialSendXonXoff(Extension, TRUE);
  }
}
