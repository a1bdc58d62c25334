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
// Points the identity strings at their buffers with their capacities (device creation).
void SerialInitIdentityStrings(PSERIAL_DEVICE_EXTENSION Ext);
// Creates the driver-wide lock of the COM database's read-modify-write (driver entry).
NTSTATUS SerialCreateComDbLock();
// Chooses the lowest free COM number from 3 up (NextTargetCOMNnumber, NewPortName) for a port
// whose COM name is taken: named by no SERIALCOMM value, its ComDB bit clear, no link holding
// it. STATUS_INSUFFICIENT_RESOURCES when none is left.
NTSTATUS Serial_AddNextActiveCOMNumber(PSERIAL_DEVICE_EXTENSION Ext);
// Sets IsChangePortNumber when TargetCOMNnumber is free (no SERIALCOMM value names it and no link
// holds it); COM0 is never free.
NTSTATUS Serial_CheckInUseCOMNumber(PSERIAL_DEVICE_EXTENSION Ext);
// Rewrites the device key's "PortName" to COM<Number> (and the friendly name with it) and moves
// the port's bit in the COM database; a failure means PortName was not written: the port keeps
// its name, its bit stays, and it must not be cycled for the new one.
NTSTATUS Serial_RewritePortName(PSERIAL_DEVICE_EXTENSION Ext, ULONG Number);
// Sets the ComDB bit of the number the port's link holds (a port started under COMn keeps n
// marked even when another instance of the same name moved away from it meanwhile).
NTSTATUS Serial_MarkComNumberInUse(PSERIAL_DEVICE_EXTENSION Ext);
// The start-up identity pass: serial number (VXSN), the device's key, the product-name friendly
// name when the chip asks for it. Its status decides whether start-up reads the DCRs.
NTSTATUS EnterPreVX48XX_FriendlyName(PSERIAL_DEVICE_EXTENSION Ext);
// Puts the friendly name back to ProductName_OLD.
NTSTATUS Serial_RestoreProductName(PSERIAL_DEVICE_EXTENSION Ext);
// The byte length of ProductName_OLD, read again from the registry when not yet known.
NTSTATUS Serial_ReadProductNameOld(PSERIAL_DEVICE_EXTENSION Ext, PUSHORT Length);
// The renaming requests: FriendlyName = the default name (mode 0) or the NDN nickname (mode 1)
// + " (" + port name + ")"; nothing written when the key, the port name or the nickname cannot
// be read.
NTSTATUS IOCTL_ReWriteDefault_NickName2FriendlyName(PSERIAL_DEVICE_EXTENSION Ext, ULONG Mode);
// The friendly name of a refused chip: its refusal message (name type 1) or the default name with
// the port name (any other type). The write's status; nothing written when the device's key or
// the port name cannot be found.
NTSTATUS ReWrite_FAKEVX4810QR_FN_REG(PSERIAL_DEVICE_EXTENSION Ext, ULONG NameType);
