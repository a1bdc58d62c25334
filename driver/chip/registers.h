// Chip register operations used at start-up: the device-control registers DCR0-DCR2 and the
// chip-identity register of the echo test.
#pragma once

#include "frame/device_context.h"

// Reads DCR n (0-2) into DcrShadow[n]; keeps the shadow when the read fails. Always TRUE.
BOOLEAN SerialUSB_GetDCR(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Register);
// Writes DcrShadow[n] to DCR n. Always TRUE.
BOOLEAN SerialUSB_SetDCR(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Register);

// Writes Value to the chip-identity register.
NTSTATUS VX4810_SetVornelixChip(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Value);
// Reads the chip-identity register (2 bytes) into Buffer; STATUS_NO_MEMORY when its first byte is
// not Expected.
NTSTATUS SerialUSB_CheckVornelixChip(PSERIAL_DEVICE_EXTENSION Ext, PUCHAR Buffer, PULONG BytesRead,
                                     UCHAR Expected);
