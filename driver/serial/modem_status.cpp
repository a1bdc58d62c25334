// Modem status from the interrupt pipe: each UART state updates the modem status, the output
// holds and the DSR input hold, signals the modem events a wait asks for, gives a held write to
// the pipe again and advances an RTS-to-CTS round-trip measurement.
#include "frame/trace.h"
#include "serial/serial.h"
#include "vendor/vendor.h"

namespace {

// The UART state word of an interrupt packet: little-endian, at offset 8.
constexpr ULONG kUartStateOffset = 8;

// The modem-status byte (16550 modem-status register layout) and its change bits.
constexpr UCHAR kModemCtsChanged = 0x01;
constexpr UCHAR kModemDsrChanged = 0x02;
constexpr UCHAR kModemDcdChanged = 0x08;
constexpr UCHAR kModemCts = 0x10;
constexpr UCHAR kModemDsr = 0x20;
constexpr UCHAR kModemRi = 0x40;
constexpr UCHAR kModemDcd = 0x80;

}  // namespace

UCHAR SerialHandleModemUpdate(PSERIAL_DEVICE_EXTENSION Ext, BOOLEAN DoingTX) {
  UNREFERENCED_PARAMETER(DoingTX);
  const USHORT now = Ext->UARTState;
  const USHORT old = Ext->UARTStateOld;
  const USHORT changed = now ^ old;
  UCHAR changes = 0;
  if ((changed & SERIAL_UART_STATE_DCD) != 0) changes |= kModemDcdChanged;
  if ((changed & SERIAL_UART_STATE_DSR) != 0) changes |= kModemDsrChanged;
  if ((changed & SERIAL_UART_STATE_CTS) != 0) changes |= kModemCtsChanged;
  // Early chips repeat the ring event while RI is present; later ones report its edges.
  const BOOLEAN ringEdge = Ext->DriverType >= DRIVER_TYPE_VX4810QN
                               ? (changed & SERIAL_UART_STATE_RI) != 0
                               : (now & SERIAL_UART_STATE_RI) != 0;
  UCHAR status = 0;
  if ((now & SERIAL_UART_STATE_DCD) != 0) status |= kModemDcd;
  if ((now & SERIAL_UART_STATE_DSR) != 0) status |= kModemDsr;
  if ((now & SERIAL_UART_STATE_RI) != 0) status |= kModemRi;
  if ((now & SERIAL_UART_STATE_CTS) != 0) status |= kModemCts;

  if (Ext->HWDSREnabled) {
    if ((now & SERIAL_UART_STATE_DSR) != 0) {
      Ext->TXHolding &= ~SERIAL_TX_DSR;
    } else {
      Ext->TXHolding |= SERIAL_TX_DSR;
    }
  }
  if (Ext->HWCTSEnabled) {
    if ((now & SERIAL_UART_STATE_CTS) != 0) {
      Ext->TXHolding &= ~SERIAL_TX_CTS;
    } else {
      Ext->TXHolding |= SERIAL_TX_CTS;
    }
  }
  Ext->UARTStateOld = now;
  SerialRefreshDsrHold(Ext);
  if (Ext->IsrWaitMask != 0) {
    ULONG events = 0;
    if ((changes & kModemCtsChanged) != 0) events |= SERIAL_EV_CTS;
    if ((changes & kModemDsrChanged) != 0) events |= SERIAL_EV_DSR;
    if (ringEdge) events |= SERIAL_EV_RING;
    if ((changes & kModemDcdChanged) != 0) events |= SERIAL_EV_RLSD;
    Ext->EventHistory |= events & Ext->IsrWaitMask;
    SerialUSB_ProcessWaitDpc(Ext);
  }
  (void)SerialProcessLineStatus(Ext);
  return status;
}

void EvtUsbInterruptPipeReadComplete(WDFUSBPIPE Pipe, WDFMEMORY Buffer, size_t NumBytesTransferred,
                                     WDFCONTEXT Context) {
  UNREFERENCED_PARAMETER(Pipe);
  PSERIAL_DEVICE_EXTENSION ext = static_cast<PSERIAL_DEVICE_EXTENSION>(Context);
  UCHAR packet[kInterruptPacketBytes] = {};
  const NTSTATUS status = NumBytesTransferred < kInterruptPacketBytes
                              ? STATUS_BUFFER_TOO_SMALL
                              : WdfMemoryCopyToBuffer(Buffer, 0, packet, kInterruptPacketBytes);
  if (!NT_SUCCESS(status)) {
    SerialTraceIgnored(ext->DeviceInstanceNumber, TraceAreaQueues, "reading a UART state", status);
    return;
  }
  USHORT state = static_cast<USHORT>(packet[kUartStateOffset] | packet[kUartStateOffset + 1] << 8);
  // Until an application uses the port, framing and parity errors are not reported.
  if (!ext->AP_Open_COM_Port) {
    state &= static_cast<USHORT>(~(SERIAL_UART_STATE_FRAMING | SERIAL_UART_STATE_PARITY));
  }
  KIRQL oldIrql;
  KeAcquireSpinLock(&ext->PortLock, &oldIrql);
  ext->UARTState = state;
  ext->LineErrorArmed = TRUE;
  KeReleaseSpinLock(&ext->PortLock, oldIrql);
  if (!ext->AP_Open_COM_Port && DriverTypeHas(ext->DriverType, TypeRuleUartStateWatch)) {
    VX4810Q_UARTSTATE(ext, state);
  }
  if (ext->DeviceIsOpened) {
    KeAcquireSpinLock(&ext->PortLock, &oldIrql);
    (void)SerialHandleModemUpdate(ext, FALSE);
    KeReleaseSpinLock(&ext->PortLock, oldIrql);
  }
  if (ext->BulkOutHold) SerialGiveWriteToIsr(ext);
  KeAcquireSpinLock(&ext->PortLock, &oldIrql);
  SerialRtsCtsOnUartState(ext);
  KeReleaseSpinLock(&ext->PortLock, oldIrql);
}

void SerialRefreshDsrHold(PSERIAL_DEVICE_EXTENSION Ext) {
  if ((Ext->HandFlow.ControlHandShake & SERIAL_DSR_SENSITIVITY) != 0 &&
      (Ext->UARTState & SERIAL_UART_STATE_DSR) == 0) {
    Ext->RXHolding |= SERIAL_RX_DSR;
  } else {
    Ext->RXHolding &= ~SERIAL_RX_DSR;
  }
}
