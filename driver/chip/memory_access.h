// Private to the chip command layer: what the memory operations share. The bounded busy poll of
// the memories with a write cycle (classic EEPROM, Y OTP, Y 24C02) and the Y generation's vendor
// reads and writes with their composite-device rule.
#pragma once

#include "chip/buffer_words.h"
#include "chip/chip.h"

// Calls IsBusy until it answers FALSE: STATUS_SUCCESS. A memory still busy gives
// STATUS_IO_TIMEOUT (traced with Label): after kMemoryBusyPollLimit polls when TimeLimitUs is 0
// (polls that wait before they read), else once TimeLimitUs have passed on the performance
// counter (polls that read back to back). IRQL: PASSIVE_LEVEL.
NTSTATUS SerialUSB_WaitNotBusy(PSERIAL_DEVICE_EXTENSION Ext,
                               BOOLEAN (*IsBusy)(PSERIAL_DEVICE_EXTENSION), PCSTR Label,
                               ULONG TimeLimitUs);

// A Y-generation read of Length bytes into Buffer (counted): a missing buffer STATUS_NO_MEMORY, a
// composite device STATUS_SUCCESS with nothing sent; BytesRead is what arrived (0 unless a read
// succeeded). IRQL: PASSIVE_LEVEL.
NTSTATUS SerialY_Read(PSERIAL_DEVICE_EXTENSION Ext, PCSTR Label, UCHAR Request, USHORT Value,
                      USHORT Index, PVOID Buffer, ULONG Length, PULONG BytesRead);
// The 1-byte status read of a Y-generation memory into Status; TRUE when it succeeded and reads
// busy. FALSE on a composite device. IRQL: PASSIVE_LEVEL.
BOOLEAN SerialY_StatusIsBusy(PSERIAL_DEVICE_EXTENSION Ext, PCSTR Label, UCHAR Request,
                             PUCHAR Status);
