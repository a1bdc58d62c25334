// The vendor control interface and device identity: what the other subsystems may call. The
// system language, the identity probe and the authentication exchange of the support policy;
// the port and friendly-name renaming. IRQL: PASSIVE_LEVEL for every routine (registry work and
// synchronous requests) unless its comment says otherwise.
#pragma once

#include "frame/device_context.h"

// ---- Chip support policy and genuineness ----
// Reads the default user's "Locale" and sets OSLangID (unchanged when it cannot be read).
void SerialUSB_CheckOSLangID(PSERIAL_DEVICE_EXTENSION Ext);
// The identity probe: a 2-byte vendor read of the identity register; Answer receives the word.
NTSTATUS VX4810Z_IsVX4810WTChip(PSERIAL_DEVICE_EXTENSION Ext, PUSHORT Answer);
// The two-stage challenge-response exchange; TRUE when the chip proves it holds the secret.
BOOLEAN VX4810Z_ChipAuthentication(PSERIAL_DEVICE_EXTENSION Ext);
// The genuineness watch over the UART states a closed port receives; may set bIsFakeQR.
// IRQL: <= DISPATCH_LEVEL; takes PortLock (not held by the caller).
void VX4810Q_UARTSTATE(PSERIAL_DEVICE_EXTENSION Ext, USHORT State);
// The refusal message for the device's flags in the system language (OSLangID): the counterfeit
// message when bIsFakeQR or bIsFakeQN is set, else the phased-out message. Sets
// NotGenuineMessage and PhasedOutMessage. IRQL: <= DISPATCH_LEVEL.
PCWSTR SerialSelectRefusalMessage(PSERIAL_DEVICE_EXTENSION Ext);

// ---- Vendor control requests ----
// Serves a vendor I/O control code (0x222000 and up) on an open port: the completion status, the
// request context's Information set; STATUS_PENDING when the request was handed on.
NTSTATUS SerialVendorDeviceControl(PSERIAL_DEVICE_EXTENSION Ext, WDFREQUEST Request,
                                   ULONG IoControlCode);

// ---- Identity strings and port renaming ----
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
// The byte length of ProductName_OLD, read again from the registry when not yet known.
NTSTATUS Serial_ReadProductNameOld(PSERIAL_DEVICE_EXTENSION Ext, PUSHORT Length);
// Rewrites the friendly name with the names of the given type (0: the default names).
NTSTATUS Serial_WriteFriendlyName(PSERIAL_DEVICE_EXTENSION Ext, ULONG NameType);
