// The chip-identity register of the echo test: a written value reads back on a genuine chip.
#include "chip/chip.h"

NTSTATUS VX4810_SetVornelixChip(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Value) {
  if (Ext->DriverType < DRIVER_TYPE_VX4810QN) return STATUS_NOT_SUPPORTED;
  return VXUSB_VENDOR_SET(Ext, "SetVornelixChip", kClassicRegisterRequest, 0x0606, Value, TRUE);
}

NTSTATUS SerialUSB_CheckVornelixChip(PSERIAL_DEVICE_EXTENSION Ext, PUCHAR Buffer, PULONG BytesRead,
                                     UCHAR Expected) {
  if (BytesRead != nullptr) *BytesRead = 0;
  if (Ext->DriverType < DRIVER_TYPE_VX4810QN) return STATUS_NOT_SUPPORTED;
  if (Buffer == nullptr) return STATUS_NO_MEMORY;
  NTSTATUS status = SerialUSB_DirectTransfer(Ext, kRequestTypeVendorIn, kClassicRegisterRequest,
                                             0x8686, 0, Buffer, 2, BytesRead);
  // A transfer that failed says nothing about the value: its own status goes back.
  status = SerialUSB_RequireLength(status, BytesRead != nullptr ? *BytesRead : 2, 1);
  if (!NT_SUCCESS(status)) return status;
  return Buffer[0] == Expected ? STATUS_SUCCESS : STATUS_NO_MEMORY;
}
