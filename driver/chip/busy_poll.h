// Private to the chip command layer: the bounded busy poll shared by the memories with a write
// cycle (classic EEPROM, Y OTP, Y 24C02).
#pragma once

#include "chip/chip.h"

// Calls IsBusy until it answers FALSE: STATUS_SUCCESS; after kMemoryBusyPollLimit busy answers
// STATUS_IO_TIMEOUT (traced with Label). IRQL: PASSIVE_LEVEL.
NTSTATUS SerialUSB_WaitNotBusy(PSERIAL_DEVICE_EXTENSION Ext,
                               BOOLEAN (*IsBusy)(PSERIAL_DEVICE_EXTENSION), PCSTR Label);
