// The chip's own flow control: the hardware handshakes and XON/XOFF switched in DCR0 and DCR1,
// the XON and XOFF characters and the receive threshold. The handshake operations always report
// STATUS_SUCCESS once past their chip-type check: a failed register write keeps the shadow value
// and feeds the port-recycle accounting.
#pragma once

#include "frame/device_context.h"

// CTS output handshake on or off; sets HWCTSEnabled and the SERIAL_TX_CTS hold.
NTSTATUS SerialUSB_SetHWCTS(PSERIAL_DEVICE_EXTENSION Ext, BOOLEAN On);
// DSR output handshake on or off; sets HWDSREnabled and the SERIAL_TX_DSR hold. Not on chip
// types 1, 2 and 7.
NTSTATUS SerialUSB_SetHWDSR(PSERIAL_DEVICE_EXTENSION Ext, BOOLEAN On);
// RTS input handshake on or off; sets HWRTSEnabled. Not below chip type 2.
NTSTATUS SerialUSB_SetHWRTS(PSERIAL_DEVICE_EXTENSION Ext, BOOLEAN On);
// XON/XOFF flow control in the chip on or off (the CTS and DSR settings are re-applied when it is
// switched off). Nothing is sent when DCR0_Ext marks the chip as wired for RS-485. Not below
// chip type 2.
NTSTATUS SerialUSB_SetXonXoffState(PSERIAL_DEVICE_EXTENSION Ext, BOOLEAN On);
// The XON and XOFF characters. Not below chip type 2.
NTSTATUS SerialUSB_SetXonXoffSymbol(PSERIAL_DEVICE_EXTENSION Ext, UCHAR XonChar, UCHAR XoffChar);
// The receive threshold of the chip's flow control. Not below chip type 2.
NTSTATUS SerialUSB_SetFlowThreshold(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Threshold);
