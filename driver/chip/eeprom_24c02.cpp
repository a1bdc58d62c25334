// The Y generation's external 24C02 EEPROM on its I2C bus: status, busy poll, reads and writes.
#include "chip/memory_access.h"

namespace {

constexpr UCHAR kStatusOrWrite = 0x84;
constexpr UCHAR kAddressOrRead = 0x85;
// The 24C02's own write cycle, waited out after the chip reports the write done.
constexpr LONGLONG kWriteCycle100ns = 11 * 10'000;
// The status is read back to back: the poll gives up after 50 ms, five times the longest write
// cycle of a 24C02.
constexpr ULONG kBusyLimitUs = 50'000;

NTSTATUS WaitNotBusy(PSERIAL_DEVICE_EXTENSION Ext) {
  return SerialUSB_WaitNotBusy(Ext, VX4810Y_24C02_IsBusy, "24C02 busy", kBusyLimitUs);
}

}  // namespace

BOOLEAN VX4810Y_24C02_IsBusy(PSERIAL_DEVICE_EXTENSION Ext) {
  return SerialY_StatusIsBusy(Ext, "24C02 status", kStatusOrWrite, &Ext->Eeprom24C02Status);
}

NTSTATUS VX4810Y_USB_24C02_ReadStatus(PSERIAL_DEVICE_EXTENSION Ext, PUCHAR Buffer,
                                      PULONG BytesRead) {
  return SerialY_Read(Ext, "24C02 status", kStatusOrWrite, 0, 0, Buffer, 1, BytesRead);
}

NTSTATUS VX4810Y_USB_24C02_ReadData(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                                    PULONG BytesRead) {
  if (BytesRead != nullptr) *BytesRead = 0;
  if (Buffer == nullptr) return STATUS_NO_MEMORY;
  if (Ext->IsCompositeIad) return STATUS_SUCCESS;
  NTSTATUS status = SerialCheckReadLength(Length);
  if (!NT_SUCCESS(status)) return status;
  status = VXUSB_VENDOR_SET(Ext, "24C02 address", kAddressOrRead,
                            SerialBufferWord(Buffer, Length, 0), 0, TRUE);
  if (!NT_SUCCESS(status)) return status;
  status = WaitNotBusy(Ext);
  if (!NT_SUCCESS(status)) return status;
  return SerialY_Read(Ext, "24C02 read", kAddressOrRead, 0, 0, Buffer, Length, BytesRead);
}

// The write cycle is waited out at PASSIVE_LEVEL without PortLock: the data paths' completions
// and DPCs, which take that lock, go on meanwhile.
NTSTATUS VX4810Y_USB_24C02_Write(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* Words) {
  PAGED_CODE();
  if (Words == nullptr) return STATUS_INVALID_PARAMETER;
  if (Ext->IsCompositeIad) return STATUS_SUCCESS;
  NTSTATUS status = VXUSB_VENDOR_SET(Ext, "24C02 write", kStatusOrWrite, Words[0], Words[1], TRUE);
  if (!NT_SUCCESS(status)) return status;
  status = WaitNotBusy(Ext);
  if (!NT_SUCCESS(status)) return status;
  LARGE_INTEGER interval;
  interval.QuadPart = -kWriteCycle100ns;
  (void)KeDelayExecutionThread(KernelMode, FALSE, &interval);
  return STATUS_SUCCESS;
}
