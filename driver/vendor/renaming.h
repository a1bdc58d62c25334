// Port and friendly-name renaming from the chip's identity strings and option bytes.
#pragma once

#include "frame/device_context.h"

// Chooses the next free COM number for a port whose COM name is taken (NextTargetCOMNnumber).
NTSTATUS Serial_AddNextActiveCOMNumber(PSERIAL_DEVICE_EXTENSION Ext);
// Sets IsChangePortNumber when TargetCOMNnumber is free.
NTSTATUS Serial_CheckInUseCOMNumber(PSERIAL_DEVICE_EXTENSION Ext);
// Rewrites the device key's "PortName" to COM<Number> and records it in the COM database; a
// failure means the port keeps its name (and must not be cycled for the new one).
NTSTATUS Serial_RewritePortName(PSERIAL_DEVICE_EXTENSION Ext, ULONG Number);
// Prepares the friendly name from the chip's identity strings.
NTSTATUS EnterPreVX48XX_FriendlyName(PSERIAL_DEVICE_EXTENSION Ext);
// Puts the friendly name back to ProductName_OLD.
NTSTATUS Serial_RestoreProductName(PSERIAL_DEVICE_EXTENSION Ext);
// Rewrites the friendly name with the names of the given type (0: the default names).
NTSTATUS Serial_WriteFriendlyName(PSERIAL_DEVICE_EXTENSION Ext, ULONG NameType);
