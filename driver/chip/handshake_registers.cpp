// The hardware handshakes: CTS and DSR output handshakes and the RTS input handshake, switched in
// DCR0 (and DCR1's handshake-line select on the chip types that have it), with the RS-485
// settings overriding the result, and the output holds they arm.
#include "chip/chip.h"

namespace {

constexpr UCHAR kDcr1SelectMask = 0x07;  // DCR1 bits 0-2: handshake lines watched
constexpr UCHAR kDcr1SelectCtsDsr = 0x07;
constexpr UCHAR kDcr1SelectDsr = 0x05;
constexpr UCHAR kDcr1SelectCts = 0x00;
constexpr UCHAR kDcr0Rs485 = 0x31;
constexpr UCHAR kDcr1OldRs485 = 0x08;
constexpr UCHAR kDcr1NewRs485 = 0x00;

void WriteDcr1Select(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Select) {
  Ext->DcrShadow[1] = static_cast<UCHAR>((Ext->DcrShadow[1] & ~kDcr1SelectMask) | Select);
  SerialUSB_SetDCR(Ext, 1);
}

// DCR1 for the CTS and RTS handshakes: CTS and DSR watched when the DSR handshake is on.
void SelectHandshakeLines(PSERIAL_DEVICE_EXTENSION Ext) {
  if (!DriverTypeHas(Ext->DriverType, TypeRuleQrRegisters)) return;
  SerialUSB_GetDCR(Ext, 1);
  WriteDcr1Select(Ext, Ext->HWDSREnabled ? kDcr1SelectCtsDsr : kDcr1SelectCts);
}

void ApplyRs485Overrides(PSERIAL_DEVICE_EXTENSION Ext) {
  if (Ext->DcrRs485Mode) Ext->DcrShadow[0] = kDcr0Rs485;
  if (Ext->OldRs485) {
    Ext->DcrShadow[0] = kDcr0Rs485;
    Ext->DcrShadow[1] = kDcr1OldRs485;
    SerialUSB_SetDCR(Ext, 1);
  }
  if (Ext->NewRs485) {
    Ext->DcrShadow[0] = kDcr0Rs485;
    Ext->DcrShadow[1] = kDcr1NewRs485;
    SerialUSB_SetDCR(Ext, 1);
  }
}

// Holds output on the handshake until the line last reported by the interrupt pipe allows it.
// The hold bits are shared with the interrupt-pipe completion, hence the lock.
void ArmOutputHold(PSERIAL_DEVICE_EXTENSION Ext, ULONG Hold, USHORT LineBit) {
  KIRQL oldIrql;
  KeAcquireSpinLock(&Ext->PortLock, &oldIrql);
  Ext->TXHolding |= Hold;
  if ((Ext->UARTState & LineBit) != 0) Ext->TXHolding &= ~Hold;
  KeReleaseSpinLock(&Ext->PortLock, oldIrql);
}

void ReleaseOutputHold(PSERIAL_DEVICE_EXTENSION Ext, ULONG Hold) {
  KIRQL oldIrql;
  KeAcquireSpinLock(&Ext->PortLock, &oldIrql);
  Ext->TXHolding &= ~Hold;
  KeReleaseSpinLock(&Ext->PortLock, oldIrql);
}

}  // namespace

NTSTATUS SerialUSB_SetHWCTS(PSERIAL_DEVICE_EXTENSION Ext, BOOLEAN On) {
  SerialUSB_GetDCR(Ext, 0);
  UCHAR& dcr0 = Ext->DcrShadow[0];
  if (On) {
    SelectHandshakeLines(Ext);
    dcr0 = static_cast<UCHAR>((dcr0 | 0x40) & ~0x80);
    if (Ext->HWDSREnabled) dcr0 = static_cast<UCHAR>((dcr0 & 0x03) | 0x68);
    Ext->HWCTSEnabled = TRUE;
    ArmOutputHold(Ext, SERIAL_TX_CTS, SERIAL_UART_STATE_CTS);
  } else {
    dcr0 = static_cast<UCHAR>(dcr0 & ~0xC0);
    ReleaseOutputHold(Ext, SERIAL_TX_CTS);
    Ext->HWCTSEnabled = FALSE;
  }
  ApplyRs485Overrides(Ext);
  SerialUSB_SetDCR(Ext, 0);
  return STATUS_SUCCESS;
}

NTSTATUS SerialUSB_SetHWDSR(PSERIAL_DEVICE_EXTENSION Ext, BOOLEAN On) {
  if (DriverTypeHas(Ext->DriverType, TypeRuleNoDsrHandshake)) return STATUS_NOT_SUPPORTED;
  SerialUSB_GetDCR(Ext, 1);
  WriteDcr1Select(Ext, 0);
  SerialUSB_GetDCR(Ext, 0);
  UCHAR& dcr0 = Ext->DcrShadow[0];
  if (On) {
    WriteDcr1Select(Ext, Ext->HWCTSEnabled ? kDcr1SelectCtsDsr : kDcr1SelectDsr);
    dcr0 = static_cast<UCHAR>((dcr0 & 0x33) | 0x48);
    if (Ext->HWCTSEnabled) dcr0 = static_cast<UCHAR>((dcr0 & 0x03) | 0x68);
    Ext->HWDSREnabled = TRUE;
    ArmOutputHold(Ext, SERIAL_TX_DSR, SERIAL_UART_STATE_DSR);
  } else {
    dcr0 = static_cast<UCHAR>(dcr0 & ~0x0C);
    ReleaseOutputHold(Ext, SERIAL_TX_DSR);
    Ext->HWDSREnabled = FALSE;
  }
  ApplyRs485Overrides(Ext);
  SerialUSB_SetDCR(Ext, 0);
  return STATUS_SUCCESS;
}

NTSTATUS SerialUSB_SetHWRTS(PSERIAL_DEVICE_EXTENSION Ext, BOOLEAN On) {
  if (Ext->DriverType < DRIVER_TYPE_VX4810QN) return STATUS_NOT_SUPPORTED;
  SerialUSB_GetDCR(Ext, 0);
  UCHAR& dcr0 = Ext->DcrShadow[0];
  if (On) {
    SelectHandshakeLines(Ext);
    dcr0 = static_cast<UCHAR>((dcr0 | 0x20) & ~0x10);
    Ext->HWRTSEnabled = TRUE;
  } else {
    dcr0 = static_cast<UCHAR>(dcr0 & ~0x30);
    Ext->HWRTSEnabled = FALSE;
  }
  ApplyRs485Overrides(Ext);
  SerialUSB_SetDCR(Ext, 0);
  return STATUS_SUCCESS;
}
