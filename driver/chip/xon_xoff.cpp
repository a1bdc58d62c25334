// The chip's XON/XOFF flow control: switching it in DCR0, its two characters and the receive
// threshold at which the chip holds the far end back.
#include "chip/chip.h"

namespace {

constexpr USHORT kDcr0ExtRs485Wiring = 0x20;
constexpr USHORT kXonXoffCharsRegister = 0x0505;
constexpr USHORT kFlowThresholdRegister = 0x0B0B;

}  // namespace

NTSTATUS SerialUSB_SetXonXoffState(PSERIAL_DEVICE_EXTENSION Ext, BOOLEAN On) {
  if (Ext->DriverType < DRIVER_TYPE_VX4810QN) return STATUS_NOT_SUPPORTED;
  // With this wiring value DCR0 is left alone and the caller is told the call succeeded.
  // SerialUSB_IsEEPROM5E2A is one place that sets it.
  if (Ext->DCR0_Ext == kDcr0ExtRs485Wiring) return STATUS_SUCCESS;
  SerialUSB_GetDCR(Ext, 0);
  // A reference into the shadow, so the edits below change DcrShadow[0] itself before SetDCR is
  // called for it.
  UCHAR& dcr0 = Ext->DcrShadow[0];
  if (On) {
    dcr0 = static_cast<UCHAR>(dcr0 | 0xC0);
  } else {
    dcr0 = static_cast<UCHAR>(dcr0 & ~0xC0);
    if (Ext->HWCTSEnabled) dcr0 = static_cast<UCHAR>(dcr0 | 0x40);
    // Applied after the CTS step, so DSR decides the final bits. From 0xC5 with both enabled: 0x05
    // after clearing, 0x45 after CTS, then 0x45 & 0x33 = 0x01 and | 0x48 = 0x49.
    if (Ext->HWDSREnabled) dcr0 = static_cast<UCHAR>((dcr0 & 0x33) | 0x48);
  }
  SerialUSB_SetDCR(Ext, 0);
  return STATUS_SUCCESS;
}

NTSTATUS SerialUSB_SetXonXoffSymbol(PSERIAL_DEVICE_EXTENSION Ext, UCHAR XonChar, UCHAR XoffChar) {
  if (Ext->DriverType < DRIVER_TYPE_VX4810QN) return STATUS_NOT_SUPPORTED;
  // XOFF goes in the high byte and XON in the low one: XON 0x11 with XOFF 0x13 gives 0x1311.
  return VXUSB_VENDOR_SET(Ext, "SetXonXoffSymbol", kClassicRegisterRequest, kXonXoffCharsRegister,
                          static_cast<USHORT>(XoffChar << 8 | XonChar), FALSE);
}

NTSTATUS SerialUSB_SetFlowThreshold(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Threshold) {
  if (Ext->DriverType < DRIVER_TYPE_VX4810QN) return STATUS_NOT_SUPPORTED;
  return VXUSB_VENDOR_SET(Ext, "SetFlowThreshold", kClassicRegisterRequest, kFlowThresholdRegister,
                          Threshold, FALSE);
}
