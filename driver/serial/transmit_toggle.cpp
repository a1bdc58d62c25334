// Lowering RTS in transmit-toggle mode. An attempt, counted in LowerRtsPending while its DPC is
// queued or its timer runs, looks one character time after it starts whether the transmitter has
// emptied; it then lowers RTS, or looks again one character time later.
#include "frame/frame.h"
#include "serial/serial.h"

void SerialQueueLowerRtsAttempt(PSERIAL_DEVICE_EXTENSION Extension) {
  if (WdfDpcEnqueue(Extension->StartTimerLowerRTSDpc)) {
    InterlockedIncrement(&Extension->LowerRtsPending);
  }
}

// The transmitter-empty evidence is the driver's own mark, TransmitterEmpty: the line status of
// the UART state word never carries the transmitter bits (0x20, 0x40), while the mark is set once
// the last bulk-out transfer in flight completed with no byte of the current write left, that is
// when the chip has taken every byte handed to it. It stands for both bits.
void SerialPerhapsLowerRTS(PSERIAL_DEVICE_EXTENSION Ext) {
  BOOLEAN lower = FALSE;
  KIRQL oldIrql;
  KeAcquireSpinLock(&Ext->PortLock, &oldIrql);
  const BOOLEAN toggling = (Ext->HandFlow.FlowReplace & SERIAL_RTS_MASK) == SERIAL_TRANSMIT_TOGGLE;
  // Nothing is being sent, and nothing waits to be sent unless a hold keeps it.
  const BOOLEAN idle = (Ext->TXHolding & SERIAL_TX_BREAK) == 0 &&
                       Ext->CurrentWriteRequest == nullptr &&
                       (SerialQueueIsIdle(Ext->WriteQueue) || Ext->TXHolding != 0);
  if (toggling && idle) {
    if (Ext->TransmitterEmpty) {
      lower = TRUE;
    } else if (Ext->DeviceConnected) {
      // A chip gone from the bus never empties: the attempt ends instead of looking forever.
      SerialQueueLowerRtsAttempt(Ext);
    }
  }
  KeReleaseSpinLock(&Ext->PortLock, oldIrql);
  if (lower) SerialClrRTS(Ext);
  InterlockedDecrement(&Ext->LowerRtsPending);
}

void SerialStartTimerLowerRTS(WDFDPC Dpc) {
  PSERIAL_DEVICE_EXTENSION ext = SerialGetDeviceExtension(WdfDpcGetParentObject(Dpc));
  KIRQL oldIrql;
  KeAcquireSpinLock(&ext->PortLock, &oldIrql);
  const LONGLONG dueTime = -static_cast<LONGLONG>(SerialGetCharTime(ext));
  // A timer already running serves this attempt too.
  if (WdfTimerStart(ext->LowerRTSTimer, dueTime)) InterlockedDecrement(&ext->LowerRtsPending);
  KeReleaseSpinLock(&ext->PortLock, oldIrql);
}

void SerialInvokePerhapsLowerRTS(WDFTIMER Timer) {
  SerialPerhapsLowerRTS(SerialGetDeviceExtension(WdfTimerGetParentObject(Timer)));
}
