// Modem status from the interrupt pipe and the transmit-toggle lowering of RTS.
#include "serial/serial.h"

// NOT-BUILT: the modem-status byte from the UART state (0: no line reported present).
UCHAR SerialHandleModemUpdate(PSERIAL_DEVICE_EXTENSION Ext, BOOLEAN DoingTX) {
  UNREFERENCED_PARAMETER(Ext);
  UNREFERENCED_PARAMETER(DoingTX);
  return 0;
}

// NOT-BUILT (goes on): drops the attempt it was given without lowering RTS.
void SerialPerhapsLowerRTS(PSERIAL_DEVICE_EXTENSION Ext) {
  InterlockedDecrement(&Ext->LowerRtsPending);
}

void SerialRefreshDsrHold(PSERIAL_DEVICE_EXTENSION Ext) {
  if ((Ext->HandFlow.ControlHandShake & SERIAL_DSR_SENSITIVITY) != 0 &&
      (Ext->UARTState & SERIAL_UART_STATE_DSR) == 0) {
    Ext->RXHolding |= SERIAL_RX_DSR;
  } else {
    Ext->RXHolding &= ~SERIAL_RX_DSR;
  }
}
