// Classic configuration-EEPROM reads: busy poll, status, data, and the option bytes.
#include "chip/chip.h"

namespace {

// Busy polls give up after this many polls with STATUS_IO_TIMEOUT.
constexpr ULONG kEepromBusyPollLimit = 64;

// Waits 2 ms (chip type 4) or 5 ms, then reads the status; TRUE when it reads busy (bit 0).
BOOLEAN SerialUSB_EEPROM_IsBusy(PSERIAL_DEVICE_EXTENSION Ext) {
  KeDelay_ms_us(Ext->DriverType == DRIVER_TYPE_VX4810QR ? 2000 : 5000, "EEPROM busy");
  ULONG bytes = 0;
  NTSTATUS status = SerialUSB_EEPROM_ReadStatus(Ext, &Ext->EepromStatus, &bytes);
  return NT_SUCCESS(SerialUSB_RequireLength(status, bytes, 1)) && (Ext->EepromStatus & 0x01) != 0;
}

// Polls until the EEPROM is not busy; STATUS_IO_TIMEOUT when it stays busy.
NTSTATUS WaitNotBusy(PSERIAL_DEVICE_EXTENSION Ext) {
  for (ULONG poll = 0; poll < kEepromBusyPollLimit; ++poll) {
    if (!SerialUSB_EEPROM_IsBusy(Ext)) return STATUS_SUCCESS;
  }
  return STATUS_IO_TIMEOUT;
}

NTSTATUS ReadOneByte(PSERIAL_DEVICE_EXTENSION Ext, ULONG Address, PUCHAR Out) {
  NTSTATUS status = WaitNotBusy(Ext);
  if (!NT_SUCCESS(status)) return status;
  const BOOLEAN high = Address >= 256;
  status = VXUSB_VENDOR_SET(Ext, "EEPROM address", kClassicRegisterRequest, high ? 0x0F0F : 0x0404,
                            static_cast<USHORT>(Address), TRUE);
  if (!NT_SUCCESS(status)) return status;
  status = WaitNotBusy(Ext);
  if (!NT_SUCCESS(status)) return status;
  ULONG bytes = 0;
  status = VXUSB_VENDOR_GET(Ext, "EEPROM data", kClassicRegisterRequest, high ? 0x8E8E : 0x8383, 0,
                            TRUE, Out, 1, &bytes);
  return SerialUSB_RequireLength(status, bytes, 1);
}

}  // namespace

NTSTATUS SerialUSB_EEPROM_ReadStatus(PSERIAL_DEVICE_EXTENSION Ext, PUCHAR Buffer,
                                     PULONG BytesRead) {
  if (BytesRead != nullptr) *BytesRead = 0;
  if (Buffer == nullptr) return STATUS_NO_MEMORY;
  return VXUSB_VENDOR_GET(Ext, "EEPROM status", kClassicRegisterRequest, 0x8484, 0, TRUE, Buffer, 1,
                          BytesRead);
}

NTSTATUS SerialUSB_EEPROM_ReadData(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                                   PULONG BytesRead) {
  if (BytesRead != nullptr) *BytesRead = 0;
  if (Buffer == nullptr) return STATUS_NO_MEMORY;
  auto* bytes = static_cast<PUCHAR>(Buffer);
  const ULONG start = static_cast<ULONG>(bytes[0]) | static_cast<ULONG>(bytes[1]) << 8;
  NTSTATUS result = STATUS_SUCCESS;
  for (ULONG i = 0; i < Length; ++i) {
    NTSTATUS status = ReadOneByte(Ext, start + i, &bytes[i]);
    if (!NT_SUCCESS(status) && NT_SUCCESS(result)) result = status;
  }
  if (BytesRead != nullptr && NT_SUCCESS(result)) *BytesRead = Length;
  return result;
}

NTSTATUS SerialUSB_EEPROM_ReadWord(PSERIAL_DEVICE_EXTENSION Ext, USHORT Address, ULONG Length) {
  Ext->wTemp = Address;
  ULONG bytes = 0;
  UCHAR buffer[2] = {static_cast<UCHAR>(Address & 0xFF), static_cast<UCHAR>(Address >> 8)};
  NTSTATUS status = SerialUSB_EEPROM_ReadData(Ext, buffer, Length > 2 ? 2 : Length, &bytes);
  Ext->wTemp = static_cast<USHORT>(buffer[0] | (Length >= 2 ? buffer[1] << 8 : 0));
  return status;
}

NTSTATUS VX4810Q_Get_CN_PS_Flag(PSERIAL_DEVICE_EXTENSION Ext) {
  NTSTATUS status = SerialUSB_EEPROM_ReadWord(Ext, 0x00CF, 1);
  Ext->bIsOTPChangeFriendlyName = NT_SUCCESS(status) && (Ext->wTemp & 0xFF) == 0xAA;
  if (!NT_SUCCESS(status)) return status;
  status = SerialUSB_EEPROM_ReadWord(Ext, 0x00DE, 1);
  Ext->bIsOTPChangePortName = NT_SUCCESS(status) && (Ext->wTemp & 0xFF) == 0xAA;
  return status;
}

NTSTATUS VX4810Q_Get_OTP_CN(PSERIAL_DEVICE_EXTENSION Ext) {
  NTSTATUS status = SerialUSB_EEPROM_ReadWord(Ext, 0x00DF, 1);
  Ext->OTP_TargetComNumber = static_cast<USHORT>(Ext->wTemp & 0xFF);
  return status;
}
