// GPIO pins of the VX4810Q generation: the GP2/GP3 pin registers and the GPIO 0-3 start-up
// configuration stored in configuration memory.
#pragma once

#include "frame/device_context.h"

// GP2/GP3 direction (register 0x0C) and level (register 0x0D); chip types 4 and 8 to 10.
NTSTATUS VX4810Q_GP23SetConfig(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Value);
NTSTATUS VX4810Q_GP23SetData(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Value);

// TRUE when configuration memory holds a GPIO 0-3 block (marker 0x7B at 0xFC or 0xFE); chip
// types 4 to 6 only. Stores the configuration byte in Conf_GPIO_0123_Data.
BOOLEAN VX4810Q_CheckGPIO_0123(PSERIAL_DEVICE_EXTENSION Ext);
// Applies the block found by VX4810Q_CheckGPIO_0123 to DCR1 (GP0, GP1) and the GP2/GP3 registers.
void VX4810Q_SetGPIO_0123(PSERIAL_DEVICE_EXTENSION Ext);
