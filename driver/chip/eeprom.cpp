// The classic configuration EEPROM: busy poll, status, reads, writes, and the option bytes.
#include "chip/memory_access.h"

namespace {

// Addresses from 256 on are reached through the second register pair.
constexpr ULONG kSecondBankStart = 256;

NTSTATUS WaitNotBusy(PSERIAL_DEVICE_EXTENSION Ext) {
  return SerialUSB_WaitNotBusy(Ext, SerialUSB_EEPROM_IsBusy, "EEPROM busy", 0);
}

// Sets the address, then fetches the data, polling before each step so that neither lands while
// the chip is busy. Address 0x00CF goes out through 0x0404 and is read through 0x8383; address 300
// uses 0x0F0F and 0x8E8E.
NTSTATUS ReadOneByte(PSERIAL_DEVICE_EXTENSION Ext, ULONG Address, PUCHAR Out) {
  NTSTATUS status = WaitNotBusy(Ext);
  if (!NT_SUCCESS(status)) return status;
  const bool high = Address >= kSecondBankStart;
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

// Value and address share one word: 0xAA for address 0xCF is sent as 0xAACF. Only the low address
// byte fits, so the register pair selects the bank. Nothing waits afterwards; the next read or
// write polls first.
NTSTATUS WriteOneByte(PSERIAL_DEVICE_EXTENSION Ext, ULONG Address, UCHAR Value) {
  NTSTATUS status = WaitNotBusy(Ext);
  if (!NT_SUCCESS(status)) return status;
  const bool high = Address >= kSecondBankStart;
  return VXUSB_VENDOR_SET(Ext, "EEPROM write", kClassicRegisterRequest, high ? 0x0E0E : 0x0303,
                          static_cast<USHORT>(Value << 8 | (Address & 0xFF)), FALSE);
}

}  // namespace

// The delay comes before every status read, so even an idle chip costs one full wait. A failed
// status read counts as not busy.
BOOLEAN SerialUSB_EEPROM_IsBusy(PSERIAL_DEVICE_EXTENSION Ext) {
  KeDelay_ms_us(Ext->DriverType == DRIVER_TYPE_VX4810QR ? 2000 : 5000, "EEPROM busy");
  ULONG bytes = 0;
  NTSTATUS status = SerialUSB_EEPROM_ReadStatus(Ext, &Ext->EepromStatus, &bytes);
  return NT_SUCCESS(SerialUSB_RequireLength(status, bytes, 1)) && (Ext->EepromStatus & 0x01) != 0;
}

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
  // The address must be taken out before the loop, since the first byte read overwrites it.
  const ULONG start = static_cast<ULONG>(bytes[0]) | static_cast<ULONG>(bytes[1]) << 8;
  for (ULONG i = 0; i < Length; ++i) {
    NTSTATUS status = ReadOneByte(Ext, start + i, &bytes[i]);
    if (!NT_SUCCESS(status)) return status;
  }
  if (BytesRead != nullptr) *BytesRead = Length;
  return STATUS_SUCCESS;
}

// The first byte of Buffer is the start address and the rest is data, so a Length of 1 or less has
// nothing to write. A failure midway leaves the earlier bytes written.
NTSTATUS SerialUSB_EEPROM_Write(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length) {
  if (Buffer == nullptr) return STATUS_INVALID_PARAMETER;
  if (Length <= 1) return STATUS_SUCCESS;
  const auto* bytes = static_cast<const UCHAR*>(Buffer);
  const ULONG start = bytes[0];
  const ULONG count = Length - 1;
  // Checked before the first write: a run starting at 0 may hold at most kEepromLastAddress + 1
  // bytes.
  if (count > kEepromLastAddress + 1 - start) return STATUS_INVALID_PARAMETER;
  for (ULONG i = 0; i < count; ++i) {
    NTSTATUS status = WriteOneByte(Ext, start + i, bytes[1 + i]);
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

NTSTATUS SerialUSB_EEPROM_ReadWord(PSERIAL_DEVICE_EXTENSION Ext, USHORT Address, ULONG Length) {
  ULONG bytes = 0;
  // The buffer carries the address in, low byte first, and the data out.
  UCHAR buffer[2] = {static_cast<UCHAR>(Address & 0xFF), static_cast<UCHAR>(Address >> 8)};
  NTSTATUS status = SerialUSB_EEPROM_ReadData(Ext, buffer, Length > 2 ? 2 : Length, &bytes);
  // With a Length of 1, buffer[1] still holds the high address byte, so it is left out. wTemp is
  // set even after a failure and may then hold address bytes, so callers must check the status
  // first.
  Ext->wTemp = static_cast<USHORT>(buffer[0] | (Length >= 2 ? buffer[1] << 8 : 0));
  return status;
}

// An option counts as on only when its byte reads 0xAA. If the first read fails, its flag is
// cleared and the second flag keeps its previous value.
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
  // A failed read keeps the earlier number.
  if (NT_SUCCESS(status)) Ext->OTP_TargetComNumber = static_cast<USHORT>(Ext->wTemp & 0xFF);
  return status;
}
