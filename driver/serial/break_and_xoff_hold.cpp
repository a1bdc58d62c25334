// Break and software flow: the break condition on the line with its output hold, and the XOFF
// hold an application sets and clears as if the far end had sent XOFF or XON. Both start the
// transmit-toggle lowering of RTS when they stop the output.
#include "chip/chip.h"
#include "serial/serial.h"

namespace {

BOOLEAN TransmitToggle(const SERIAL_DEVICE_EXTENSION* Ext) {
  return (Ext->HandFlow.FlowReplace & SERIAL_RTS_MASK) == SERIAL_TRANSMIT_TOGGLE;
}

}  // namespace

void SerialTurnOnBreak(PSERIAL_DEVICE_EXTENSION Ext) {
  if (TransmitToggle(Ext)) SerialSetRTS(Ext);
  (void)SerialUSB_SetBreak(Ext, TRUE);
  KIRQL oldIrql;
  KeAcquireSpinLock(&Ext->PortLock, &oldIrql);
  Ext->TXHolding |= SERIAL_TX_BREAK;
  KeReleaseSpinLock(&Ext->PortLock, oldIrql);
}

void SerialTurnOffBreak(PSERIAL_DEVICE_EXTENSION Ext) {
  if ((Ext->TXHolding & SERIAL_TX_BREAK) == 0) return;
  (void)SerialUSB_SetBreak(Ext, FALSE);
  KIRQL oldIrql;
  KeAcquireSpinLock(&Ext->PortLock, &oldIrql);
  Ext->TXHolding &= ~SERIAL_TX_BREAK;
  // A write or immediate character that waits with no hold left goes out next and keeps RTS
  // raised; otherwise an RTS lowering may be due.
  const BOOLEAN sendingNext =
      Ext->TXHolding == 0 && Ext->TransmitterEmpty &&
      (!SerialQueueIsIdle(Ext->WriteQueue) || Ext->CurrentWriteRequest != nullptr ||
       Ext->CurrentImmediateRequest != nullptr);
  if (!sendingNext) InterlockedIncrement(&Ext->LowerRtsPending);
  KeReleaseSpinLock(&Ext->PortLock, oldIrql);
  if (!sendingNext) SerialPerhapsLowerRTS(Ext);
}

void SerialSetXoffHold(PSERIAL_DEVICE_EXTENSION Ext) {
  KIRQL oldIrql;
  KeAcquireSpinLock(&Ext->PortLock, &oldIrql);
  Ext->TXHolding |= SERIAL_TX_XOFF;
  if (TransmitToggle(Ext) && WdfDpcEnqueue(Ext->StartTimerLowerRTSDpc)) {
    InterlockedIncrement(&Ext->LowerRtsPending);
  }
  KeReleaseSpinLock(&Ext->PortLock, oldIrql);
}

void SerialClearXoffHold(PSERIAL_DEVICE_EXTENSION Ext) {
  KIRQL oldIrql;
  KeAcquireSpinLock(&Ext->PortLock, &oldIrql);
  BOOLEAN giveWrite = FALSE;
  if (Ext->TXHolding != 0) {
    Ext->TXHolding &= ~SERIAL_TX_XOFF;
    // As a received XON would: an XOFF received before holds the output no more either, and a
    // write the hold kept goes out now rather than with the next UART state, which a quiet line
    // may never send.
    Ext->XOffReceived = FALSE;
    giveWrite = Ext->BulkOutHold;
  }
  KeReleaseSpinLock(&Ext->PortLock, oldIrql);
  if (giveWrite) SerialGiveWriteToIsr(Ext);
}
