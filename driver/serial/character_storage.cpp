// Storing received characters: the filter before an application used the port, the DSR input
// hold, XOFF counting, the input handshakes and XOFF against the ring's fill, buffer overruns, and
// the characters that stand for line errors.
#include "serial/receive.h"

namespace {

// Characters in flight when an input hold starts: the DTR handshake is lowered one character
// before the ring reaches BufferSize - XoffLimit, the RTS handshake and XOFF this many before.
constexpr LONGLONG kInFlightAllowance = 384;

// The line-status bits built from the UART state word (16550 layout).
constexpr UCHAR kLsrOverrun = 0x02;
constexpr UCHAR kLsrParity = 0x04;
constexpr UCHAR kLsrFraming = 0x08;
constexpr UCHAR kLsrBreak = 0x10;

// Until an application used the port, later chips keep only what a modem ('(' first) or a serial
// mouse ('M' among the first three characters) sends.
BOOLEAN PassesFirstUseFilter(const SERIAL_DEVICE_EXTENSION* Ext) {
  if (Ext->AP_Open_COM_Port || Ext->DriverType < DRIVER_TYPE_VX4810QR) return TRUE;
  const UCHAR* first = Ext->FirstBytes;
  return first[0] == '(' || first[0] == 'M' || first[1] == 'M' || first[2] == 'M';
}

// One more character for the counting XOFF counter; the last one finishes it.
void CountForXoffCounter(PSERIAL_DEVICE_EXTENSION Ext) {
  if (Ext->XoffCountRemaining == 0) return;
  if (--Ext->XoffCountRemaining != 0 || Ext->CurrentXoffRequest == nullptr) return;
  PREQUEST_CONTEXT counter = SerialGetRequestContext(Ext->CurrentXoffRequest);
  counter->Status = STATUS_SUCCESS;
  counter->Information = 0;
  (void)WdfDpcEnqueue(Ext->XoffCountCompleteDpc);
}

// The input holds that start as the ring fills towards BufferSize - XoffLimit.
void HoldInputAsRingFills(PSERIAL_DEVICE_EXTENSION Ext) {
  const LONGLONG limit = static_cast<LONGLONG>(Ext->BufferSize) - Ext->HandFlow.XoffLimit;
  const LONGLONG held = Ext->CharsInInterruptBuffer;
  if ((Ext->HandFlow.ControlHandShake & SERIAL_DTR_MASK) == SERIAL_DTR_HANDSHAKE &&
      (Ext->RXHolding & SERIAL_RX_DTR) == 0 && held + 1 >= limit) {
    Ext->RXHolding |= SERIAL_RX_DTR;
    SerialClrDTR(Ext);
  }
  if ((Ext->HandFlow.FlowReplace & SERIAL_RTS_MASK) == SERIAL_RTS_HANDSHAKE &&
      (Ext->RXHolding & SERIAL_RX_RTS) == 0 && held + kInFlightAllowance >= limit) {
    Ext->RXHolding |= SERIAL_RX_RTS;
    SerialClrRTS(Ext);
  }
  if ((Ext->HandFlow.FlowReplace & SERIAL_AUTO_RECEIVE) != 0 &&
      (Ext->RXHolding & SERIAL_RX_XOFF) == 0 && held + kInFlightAllowance >= limit) {
    Ext->RXHolding |= SERIAL_RX_XOFF;
    if (SerialSendsFlowChars(Ext)) SerialSendXonXoff(Ext, FALSE);
  }
}

// A character that finds the ring full is lost.
void CountBufferOverrun(PSERIAL_DEVICE_EXTENSION Ext) {
  ++Ext->PerfStats.BufferOverrunErrorCount;
  ++Ext->WmiPerfData.BufferOverrunErrorCount;
  Ext->LineErrors |= SERIAL_ERROR_QUEUEOVERRUN;
  if ((Ext->HandFlow.FlowReplace & SERIAL_ERROR_CHAR) != 0) {
    PUCHAR last =
        Ext->RxWritePos == Ext->InterruptReadBuffer ? Ext->RxLastSlot : Ext->RxWritePos - 1;
    *last = Ext->PortChars.ErrorChar;
  }
  if ((Ext->HandFlow.ControlHandShake & SERIAL_ERROR_ABORT) != 0) {
    (void)WdfDpcEnqueue(Ext->CommErrorDpc);
  }
}

void StoreInRing(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Character) {
  HoldInputAsRingFills(Ext);
  if (Ext->CharsInInterruptBuffer >= Ext->BufferSize) {
    CountBufferOverrun(Ext);
    return;
  }
  *Ext->RxWritePos = Character;
  ++Ext->CharsInInterruptBuffer;
  if (Ext->CharsInInterruptBuffer == Ext->RxFullThreshold &&
      (Ext->IsrWaitMask & SERIAL_EV_RX80FULL) != 0) {
    Ext->EventHistory |= SERIAL_EV_RX80FULL;
    SerialUSB_ProcessWaitDpc(Ext);
  }
  Ext->RxWritePos =
      Ext->RxWritePos == Ext->RxLastSlot ? Ext->InterruptReadBuffer : Ext->RxWritePos + 1;
}

// Into the current read's own buffer; its last slot completes it.
void StoreInRead(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Character) {
  ++Ext->ReadSinceCheck;
  *Ext->RxWritePos = Character;
  if (Ext->RxWritePos != Ext->RxLastSlot) {
    ++Ext->RxWritePos;
    return;
  }
  SerialReturnToRing(Ext);
  PREQUEST_CONTEXT read = SerialGetRequestContext(Ext->CurrentReadRequest);
  read->Information = read->Length;
  (void)WdfDpcEnqueue(Ext->CompleteReadDpc);
}

// Stores characters standing for a line error. RxBufferLock not held.
void StoreLineCharacters(PSERIAL_DEVICE_EXTENSION Ext, const UCHAR* Characters, ULONG Count) {
  KIRQL oldIrql;
  KeAcquireSpinLock(&Ext->RxBufferLock, &oldIrql);
  for (ULONG i = 0; i < Count; ++i) SerialPutChar(Ext, Characters[i]);
  KeReleaseSpinLock(&Ext->RxBufferLock, oldIrql);
}

void StoreLineCharacter(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Character) {
  StoreLineCharacters(Ext, &Character, 1);
}

// Counts a parity or framing error; it is recorded in LineErrors once per UART-state packet.
void NoteReceiveError(PSERIAL_DEVICE_EXTENSION Ext, ULONG LineError) {
  if (Ext->LineErrorArmed) {
    Ext->LineErrors |= LineError;
    Ext->LineErrorArmed = FALSE;
  }
  if ((Ext->HandFlow.FlowReplace & SERIAL_ERROR_CHAR) != 0) {
    StoreLineCharacter(Ext, Ext->PortChars.ErrorChar);
  }
}

}  // namespace

void SerialPutChar(PSERIAL_DEVICE_EXTENSION Extension, UCHAR Character) {
  if (!PassesFirstUseFilter(Extension)) return;
  if ((Extension->HandFlow.ControlHandShake & SERIAL_DSR_SENSITIVITY) != 0) {
    SerialRefreshDsrHold(Extension);
    if ((Extension->RXHolding & SERIAL_RX_DSR) != 0) return;
  }
  CountForXoffCounter(Extension);
  if (Extension->ReadBufferBase == Extension->InterruptReadBuffer) {
    StoreInRing(Extension, Character);
  } else {
    StoreInRead(Extension, Character);
  }
}

UCHAR SerialProcessLineStatus(PSERIAL_DEVICE_EXTENSION Extension) {
  const USHORT state = Extension->UARTState;
  UCHAR lineStatus = 0;
  if ((state & SERIAL_UART_STATE_FRAMING) != 0) lineStatus |= kLsrFraming;
  if ((state & SERIAL_UART_STATE_PARITY) != 0) lineStatus |= kLsrParity;
  if ((state & SERIAL_UART_STATE_OVERRUN) != 0) lineStatus |= kLsrOverrun;
  if ((state & SERIAL_UART_STATE_BREAK) != 0) lineStatus |= kLsrBreak;
  if (lineStatus == 0) return 0;

  const ULONG flowReplace = Extension->HandFlow.FlowReplace;
  if (Extension->LsrMstEscape != 0) {
    const UCHAR insertion[] = {Extension->LsrMstEscape, SERIAL_LSRMST_LSR_NODATA, lineStatus};
    StoreLineCharacters(Extension, insertion, sizeof(insertion));
  }
  if ((lineStatus & kLsrOverrun) != 0) {
    ++Extension->PerfStats.SerialOverrunErrorCount;
    ++Extension->WmiPerfData.SerialOverrunErrorCount;
    Extension->LineErrors |= SERIAL_ERROR_OVERRUN;
    if ((flowReplace & SERIAL_ERROR_CHAR) != 0) {
      StoreLineCharacter(Extension, Extension->PortChars.ErrorChar);
    }
  }
  if ((lineStatus & kLsrBreak) != 0) {
    Extension->LineErrors |= SERIAL_ERROR_BREAK;
    if ((flowReplace & SERIAL_BREAK_CHAR) != 0) {
      StoreLineCharacter(Extension, Extension->PortChars.BreakChar);
    }
  } else {
    if ((lineStatus & kLsrParity) != 0) {
      ++Extension->PerfStats.ParityErrorCount;
      ++Extension->WmiPerfData.ParityErrorCount;
      NoteReceiveError(Extension, SERIAL_ERROR_PARITY);
    }
    if ((lineStatus & kLsrFraming) != 0) {
      ++Extension->PerfStats.FrameErrorCount;
      ++Extension->WmiPerfData.FrameErrorCount;
      NoteReceiveError(Extension, SERIAL_ERROR_FRAMING);
    }
  }
  if ((Extension->HandFlow.ControlHandShake & SERIAL_ERROR_ABORT) != 0) {
    (void)WdfDpcEnqueue(Extension->CommErrorDpc);
  }
  return lineStatus;
}
