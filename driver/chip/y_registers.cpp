// The Y generation's register file and its reset control.
#include "chip/chip.h"

// NOT-BUILT
NTSTATUS VX4810Y_USB_Vendor_Register_Read(PSERIAL_DEVICE_EXTENSION, PVOID, ULONG,
                                          PULONG BytesRead) {
  if (BytesRead != nullptr) *BytesRead = 0;
  return STATUS_NOT_IMPLEMENTED;
}

// NOT-BUILT
NTSTATUS VX4810Y_USB_Vendor_Register_Write(PSERIAL_DEVICE_EXTENSION, const USHORT*) {
  return STATUS_NOT_IMPLEMENTED;
}

// NOT-BUILT
void VX4810Y_ChipResetControl(PSERIAL_DEVICE_EXTENSION) {}

// NOT-BUILT
void VX4810Y_Driver_Chip_ResetControl(PSERIAL_DEVICE_EXTENSION) {}
