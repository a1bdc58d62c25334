// Private to the chip command layer: the classic-register accesses of the pin, PWM, clock and LED
// operations, each behind its chip-type test. Never counted as failures. IRQL: PASSIVE_LEVEL.
#pragma once

#include "chip/chip.h"

// Writes Value to the register form Value (0x0C0C...) when Served; else STATUS_NOT_SUPPORTED.
NTSTATUS SerialPinRegisterWrite(PSERIAL_DEVICE_EXTENSION Ext, PCSTR Label, bool Served,
                                USHORT Register, USHORT Value);
// Reads Length bytes of the register read form (0x8C8C...) into Buffer when Served. The chip
// type is tested before the buffer. Direct reads apply only the gone-device rule.
NTSTATUS SerialPinRegisterRead(PSERIAL_DEVICE_EXTENSION Ext, PCSTR Label, bool Served, bool Direct,
                               USHORT Register, PVOID Buffer, ULONG Length, PULONG BytesRead);
