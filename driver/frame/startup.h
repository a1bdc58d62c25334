// Inside the frame: the steps of USB start-up and chip identification that hardware preparation
// runs in order. Every routine here sends synchronous requests. IRQL: PASSIVE_LEVEL.
#pragma once

#include "frame/frame.h"

// Reads the configuration descriptor and selects the configuration.
NTSTATUS SerialUSB_SelectInterfaces(WDFDEVICE Device);
// Selects the interfaces and finds the interrupt-in, bulk-out and bulk-in pipes.
NTSTATUS SerialUSB_SelectInterfaces2(WDFDEVICE Device);
// Identifies the chip type and runs the start-up probes.
NTSTATUS SerialUSB_StartDevice(WDFDEVICE Device);
// Type 2 only: registers 0x8C-0x8F tell the Q generation apart.
void VX4810Q_CheckVX4810QR_B300(PSERIAL_DEVICE_EXTENSION Ext);
// Type 4 only: the refinement word at 0xFA of configuration memory.
void VX4810Q_CheckVX4810QRType(WDFDEVICE Device);
// TRUE when configuration memory carries the maker's signature; notes the RS-485 marks.
BOOLEAN SerialUSB_IsEEPROM5E2A(WDFDEVICE Device);
// Writes the default DCR set of a chip without the maker's signature.
NTSTATUS SerialUSB_InitHW(WDFDEVICE Device);
// Configures the continuous reader of the interrupt pipe.
NTSTATUS SerialUSB_ConfigContReader(PSERIAL_DEVICE_EXTENSION Ext);
// Sets or clears the device's remote-wakeup feature.
NTSTATUS SerialUSB_ControlRemoteWakeup(PSERIAL_DEVICE_EXTENSION Ext, BOOLEAN Enable);
