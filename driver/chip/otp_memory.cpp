// The Y generation's one-time-programmable memory: status, busy poll, reads, writes, and the I2C
// setting that waits for it.
#include "chip/chip.h"

// NOT-BUILT
BOOLEAN VX4810Y_OTP_IsBusy(PSERIAL_DEVICE_EXTENSION) { return FALSE; }

// NOT-BUILT
NTSTATUS VX4810Y_USB_Vendor_OTP_Status(PSERIAL_DEVICE_EXTENSION, PUCHAR, PULONG BytesRead) {
  if (BytesRead != nullptr) *BytesRead = 0;
  return STATUS_NOT_IMPLEMENTED;
}

// NOT-BUILT
NTSTATUS VX4810Y_USB_Vendor_OTP_Read(PSERIAL_DEVICE_EXTENSION, PVOID, ULONG, PULONG BytesRead) {
  if (BytesRead != nullptr) *BytesRead = 0;
  return STATUS_NOT_IMPLEMENTED;
}

// NOT-BUILT
NTSTATUS VX4810Y_USB_Hidden_OTP_Read(PSERIAL_DEVICE_EXTENSION, PVOID, ULONG, PULONG BytesRead) {
  if (BytesRead != nullptr) *BytesRead = 0;
  return STATUS_NOT_IMPLEMENTED;
}

// NOT-BUILT
NTSTATUS VX4810Y_USB_Vendor_OTP_Write(PSERIAL_DEVICE_EXTENSION, const USHORT*) {
  return STATUS_NOT_IMPLEMENTED;
}

// NOT-BUILT
NTSTATUS VX4810Y_I2C_Set_SA_CLK(PSERIAL_DEVICE_EXTENSION, const USHORT*) {
  return STATUS_NOT_IMPLEMENTED;
}
