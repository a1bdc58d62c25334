// The hand-flow settings applied to the chip: output handshakes, DTR and RTS control, and XON/XOFF
// in both directions, with the driver's own input holds.
#include "chip/chip.h"
#include "frame/frame.h"
#include "serial/serial.h"

namespace {

constexpr ULONG kOutputHandshakeBits =
    SERIAL_CTS_HANDSHAKE | SERIAL_DSR_HANDSHAKE | SERIAL_DCD_HANDSHAKE;

// A step runs when the port is closed (everything is re-applied) or its bits change.
BOOLEAN Changed(const SERIAL_DEVICE_EXTENSION* Ext, ULONG Old, ULONG New, ULONG Bits) {
  return !Ext->DeviceIsOpened || (Old & Bits) != (New & Bits);
}

// TRUE when the receive ring is filled up to the XOFF limit of the new settings.
BOOLEAN AboveXoffLimit(const SERIAL_DEVICE_EXTENSION* Ext, const SERIAL_HANDFLOW* New) {
  return static_cast<LONGLONG>(Ext->BufferSize) - New->XoffLimit <=
         static_cast<LONGLONG>(Ext->CharsInInterruptBuffer);
}

// The handshake decision for a line the receive path may hold: lowered while the ring is above the
// XOFF limit, raised when no hold is in force, and released once the ring fill passed XonLimit.
void DecideHandshakeLine(PSERIAL_DEVICE_EXTENSION Ext, const SERIAL_HANDFLOW* New, ULONG Hold,
                         void (*Raise)(PSERIAL_DEVICE_EXTENSION),
                         void (*Lower)(PSERIAL_DEVICE_EXTENSION)) {
  if (AboveXoffLimit(Ext, New)) {
    Ext->RXHolding |= Hold;
    Lower(Ext);
  } else if ((Ext->RXHolding & Hold) == 0) {
    Raise(Ext);
  } else if (static_cast<LONGLONG>(Ext->CharsInInterruptBuffer) > New->XonLimit) {
    Ext->RXHolding &= ~Hold;
    Raise(Ext);
  }
}

// Sends one flow character as a one-byte bulk-out transfer.
void SendFlowChar(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Char) {
  SerialTraceIgnored(Ext->DeviceInstanceNumber, TraceAreaQueues, "sending a flow character",
                     SerialSendCharacter(Ext, &Char, kTransferForXonXoff));
}

// Transmit toggle: RTS stays raised while anything is to be sent or being sent; otherwise a
// lowering attempt starts. The transmitter-empty evidence is the driver's own mark.
void ApplyTransmitToggle(PSERIAL_DEVICE_EXTENSION Ext) {
  const BOOLEAN busy = (Ext->TXHolding & SERIAL_TX_BREAK) != 0 || !Ext->TransmitterEmpty ||
                       Ext->CurrentWriteRequest != nullptr ||
                       Ext->CurrentImmediateRequest != nullptr ||
                       (!SerialQueueIsIdle(Ext->WriteQueue) && Ext->TXHolding == 0);
  if (busy) {
    SerialSetRTS(Ext);
    return;
  }
  InterlockedIncrement(&Ext->LowerRtsPending);
  SerialPerhapsLowerRTS(Ext);
}

void ApplyDtr(PSERIAL_DEVICE_EXTENSION Ext, const SERIAL_HANDFLOW* New) {
  switch (New->ControlHandShake & SERIAL_DTR_MASK) {
    case 0:
      Ext->RXHolding &= ~SERIAL_RX_DTR;
      SerialClrDTR(Ext);
      break;
    case SERIAL_DTR_HANDSHAKE:
      DecideHandshakeLine(Ext, New, SERIAL_RX_DTR, SerialSetDTR, SerialClrDTR);
      break;
    default:
      Ext->RXHolding &= ~SERIAL_RX_DTR;
      SerialSetDTR(Ext);
      break;
  }
}

void ApplyRts(PSERIAL_DEVICE_EXTENSION Ext, const SERIAL_HANDFLOW* New) {
  switch (New->FlowReplace & SERIAL_RTS_MASK) {
    case SERIAL_RTS_HANDSHAKE:
      (void)SerialUSB_SetHWRTS(Ext, TRUE);
      DecideHandshakeLine(Ext, New, SERIAL_RX_RTS, SerialSetRTS, SerialClrRTS);
      break;
    case SERIAL_RTS_CONTROL:
      (void)SerialUSB_SetHWRTS(Ext, FALSE);
      Ext->RXHolding &= ~SERIAL_RX_RTS;
      SerialSetRTS(Ext);
      break;
    case SERIAL_TRANSMIT_TOGGLE:
      (void)SerialUSB_SetHWRTS(Ext, FALSE);
      Ext->RXHolding &= ~SERIAL_RX_RTS;
      // The lowering path reads the mode from HandFlow: it must see transmit toggle already.
      Ext->HandFlow.FlowReplace |= SERIAL_TRANSMIT_TOGGLE;
      ApplyTransmitToggle(Ext);
      break;
    default:
      Ext->RXHolding &= ~SERIAL_RX_RTS;
      SerialClrRTS(Ext);
      (void)SerialUSB_SetHWRTS(Ext, FALSE);
      break;
  }
}

}  // namespace

void SerialSetupNewHandFlow(PSERIAL_DEVICE_EXTENSION Ext, const SERIAL_HANDFLOW* NewHandFlow) {
  PAGED_CODE();
  const SERIAL_HANDFLOW newFlow = *NewHandFlow;
  const SERIAL_HANDFLOW old = Ext->HandFlow;

  if (Changed(Ext, old.ControlHandShake, newFlow.ControlHandShake, kOutputHandshakeBits)) {
    (void)SerialUSB_SetHWCTS(Ext, (newFlow.ControlHandShake & SERIAL_CTS_HANDSHAKE) != 0);
    (void)SerialUSB_SetHWDSR(Ext, (newFlow.ControlHandShake & SERIAL_DSR_HANDSHAKE) != 0);
  }
  if (Changed(Ext, old.ControlHandShake, newFlow.ControlHandShake, SERIAL_DTR_MASK)) {
    ApplyDtr(Ext, &newFlow);
  }
  if (Changed(Ext, old.FlowReplace, newFlow.FlowReplace, SERIAL_RTS_MASK)) {
    ApplyRts(Ext, &newFlow);
  }
  if (Changed(Ext, old.FlowReplace, newFlow.FlowReplace, SERIAL_AUTO_RECEIVE)) {
    if ((newFlow.FlowReplace & SERIAL_AUTO_RECEIVE) != 0) {
      (void)SerialUSB_SetXonXoffState(Ext, TRUE);
      if (AboveXoffLimit(Ext, &newFlow)) {
        Ext->RXHolding |= SERIAL_RX_XOFF;
        SendFlowChar(Ext, Ext->PortChars.XoffChar);
      }
    } else {
      (void)SerialUSB_SetXonXoffState(Ext, FALSE);
      if ((Ext->RXHolding & SERIAL_RX_XOFF) != 0) {
        Ext->RXHolding &= ~SERIAL_RX_XOFF;
        SendFlowChar(Ext, Ext->PortChars.XonChar);
      }
    }
  }
  if (Changed(Ext, old.FlowReplace, newFlow.FlowReplace, SERIAL_AUTO_TRANSMIT)) {
    if ((newFlow.FlowReplace & SERIAL_AUTO_TRANSMIT) != 0) {
      (void)SerialUSB_SetXonXoffState(Ext, TRUE);
    } else {
      (void)SerialUSB_SetXonXoffState(Ext, FALSE);
      if ((Ext->TXHolding & SERIAL_TX_XOFF) != 0) {
        Ext->TXHolding &= ~SERIAL_TX_XOFF;
        SendFlowChar(Ext, Ext->PortChars.XonChar);
      }
    }
  }
  Ext->HandFlow = newFlow;
}
