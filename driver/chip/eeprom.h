// The classic configuration EEPROM behind the register pairs 0x03/0x04 (addresses 0-255) and
// 0x0E/0x0F (256 and up), and the option bytes read at start-up.
#pragma once

#include "frame/device_context.h"

// Busy polls give up after this many polls with STATUS_IO_TIMEOUT.
inline constexpr ULONG kEepromBusyPollLimit = 64;

// Waits 2 ms (chip type 4) or 5 ms, then reads the status; TRUE when it reads busy (bit 0).
BOOLEAN SerialUSB_EEPROM_IsBusy(PSERIAL_DEVICE_EXTENSION Ext);
// One counted read of the status register into Buffer (1 byte).
NTSTATUS SerialUSB_EEPROM_ReadStatus(PSERIAL_DEVICE_EXTENSION Ext, PUCHAR Buffer, PULONG BytesRead);
// Reads Length bytes from the address held in the buffer's first 16-bit word (the buffer holds at
// least two bytes); the data replaces the address. Every byte is attempted; the result is the
// first failure, if any, and the byte count is Length on success and 0 otherwise.
NTSTATUS SerialUSB_EEPROM_ReadData(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                                   PULONG BytesRead);

// Reads option bytes 0xCF and 0xDE: bIsOTPChangeFriendlyName and bIsOTPChangePortName.
NTSTATUS VX4810Q_Get_CN_PS_Flag(PSERIAL_DEVICE_EXTENSION Ext);
// Reads option byte 0xDF into OTP_TargetComNumber.
NTSTATUS VX4810Q_Get_OTP_CN(PSERIAL_DEVICE_EXTENSION Ext);

// Reads Length (1 or 2) bytes at Address through wTemp; wTemp holds the data afterwards.
NTSTATUS SerialUSB_EEPROM_ReadWord(PSERIAL_DEVICE_EXTENSION Ext, USHORT Address, ULONG Length);
