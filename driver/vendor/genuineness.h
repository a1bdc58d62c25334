// Chip support policy at start-up: the system language, the identity probe and the
// authentication exchange of the chips that answer it with the authentication signature.
#pragma once

#include "frame/device_context.h"

// Reads the default user's "Locale" and sets OSLangID (unchanged when it cannot be read).
void SerialUSB_CheckOSLangID(PSERIAL_DEVICE_EXTENSION Ext);
// The identity probe: a 2-byte vendor read of the identity register; Answer receives the word.
NTSTATUS VX4810Z_IsVX4810WTChip(PSERIAL_DEVICE_EXTENSION Ext, PUSHORT Answer);
// The two-stage challenge-response exchange; TRUE when the chip proves it holds the secret.
BOOLEAN VX4810Z_ChipAuthentication(PSERIAL_DEVICE_EXTENSION Ext);
