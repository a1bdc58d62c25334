// The Y generation's external 24C02 EEPROM on its I2C bus: status, busy poll, reads and writes.
#include "chip/chip.h"

// NOT-BUILT
BOOLEAN VX4810Y_24C02_IsBusy(PSERIAL_DEVICE_EXTENSION) { return FALSE; }

// NOT-BUILT
NTSTATUS VX4810Y_USB_24C02_ReadStatus(PSERIAL_DEVICE_EXTENSION, PUCHAR, PULONG BytesRead) {
  if (BytesRead != nullptr) *BytesRead = 0;
  return STATUS_NOT_IMPLEMENTED;
}

// NOT-BUILT
NTSTATUS VX4810Y_USB_24C02_ReadData(PSERIAL_DEVICE_EXTENSION, PVOID, ULONG, PULONG BytesRead) {
  if (BytesRead != nullptr) *BytesRead = 0;
  return STATUS_NOT_IMPLEMENTED;
}

// NOT-BUILT
NTSTATUS VX4810Y_USB_24C02_Write(PSERIAL_DEVICE_EXTENSION, const USHORT*) {
  return STATUS_NOT_IMPLEMENTED;
}
