// Identity strings and port renaming: the routines the renaming files share. Every routine runs
// at PASSIVE_LEVEL, takes no lock (the COM database's read-modify-write excepted) and works on the
// device context's identity fields and the registry.
#pragma once

#include "frame/frame.h"
#include "vendor/vendor.h"

// ---- Counted identity strings (identity_strings.cpp) ----
// Replaces the text of a field: STATUS_BUFFER_OVERFLOW, the field unchanged, when Bytes and the
// NUL do not fit its capacity.
NTSTATUS IdentitySet(PUNICODE_STRING Field, const WCHAR* Text, SIZE_T Bytes);
// Appends to the text, all or nothing, with the same rule.
NTSTATUS IdentityAppend(PUNICODE_STRING Field, const WCHAR* Text, SIZE_T Bytes);
NTSTATUS IdentityAppendText(PUNICODE_STRING Field, PCWSTR Text);
NTSTATUS IdentityAppendString(PUNICODE_STRING Field, PCUNICODE_STRING Text);
// Field = First + " (" + Port + ")", or unchanged on overflow.
NTSTATUS IdentityNameWithPort(PUNICODE_STRING Field, PCUNICODE_STRING First, PCUNICODE_STRING Port);

NTSTATUS GetVX4810_OTP_SN(PSERIAL_DEVICE_EXTENSION Ext);
NTSTATUS GetVX4810_OTP_PS(PSERIAL_DEVICE_EXTENSION Ext);
NTSTATUS GetVX4810DID_IID_REG(PSERIAL_DEVICE_EXTENSION Ext);
NTSTATUS GetVX4810DID_IID_OTP(PSERIAL_DEVICE_EXTENSION Ext);

// ---- The device's hardware key (hardware_key.cpp) ----
inline constexpr WCHAR kEnumKeyPath[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\";
inline constexpr WCHAR kParametersSubkey[] = u"\\Device Parameters";
// A work string for a key path: room for the longest hardware key path and a subkey.
inline constexpr USHORT kKeyPathBytes = kIdentityLongBytes + 128;

NTSTATUS Merge_VX4810_DIDPIDPath_REG(PSERIAL_DEVICE_EXTENSION Ext);
NTSTATUS Merge_VX4810_DIDPIDPath_REG_M2(PSERIAL_DEVICE_EXTENSION Ext, PCUNICODE_STRING DidIid);
NTSTATUS GetVX4810Service_DID_IDD_REG(PSERIAL_DEVICE_EXTENSION Ext, PCWSTR ValueName);
// The scan of the service's devices "0" to "7": the status of the last attempt.
NTSTATUS ScanServiceDevices(PSERIAL_DEVICE_EXTENSION Ext);
// The start-up pass's way to the key: the path from the IDs, or the scan for a one-character
// instance ID. The status of the IDs' read (or of the fallback), or of the scan when it ran.
NTSTATUS FindHardwareKeyFromIds(PSERIAL_DEVICE_EXTENSION Ext);
// Reads the parameters key's string value Name (DID_IID, NDN...) into Value (its capacity).
NTSTATUS ReadParameterString(PSERIAL_DEVICE_EXTENSION Ext, PCWSTR Name, PUNICODE_STRING Value);
// Reads a REG_SZ value of an absolute key into Value; the key is opened for reading only.
NTSTATUS ReadKeyString(PCUNICODE_STRING KeyPath, PCWSTR Name, PUNICODE_STRING Value);
// Reads or writes a REG_SZ value of this device's hardware key (Subkey NULL) or of its
// parameters key (kParametersSubkey). Only when HardwareKeyPath is this device's own instance
// key (the device property's instance path); Value written is a NUL-terminated identity
// string. Otherwise STATUS_OBJECT_NAME_NOT_FOUND and nothing
// is read or written. Keys are opened, never created.
NTSTATUS ReadHardwareKeyString(PSERIAL_DEVICE_EXTENSION Ext, PCWSTR Subkey, PCWSTR Name,
                               PUNICODE_STRING Value);
NTSTATUS WriteHardwareKeyString(PSERIAL_DEVICE_EXTENSION Ext, PCWSTR Subkey, PCWSTR Name,
                                PCUNICODE_STRING Value);

// ---- COM numbers (com_numbers.cpp) ----
// NewPortName = "COM" + Number; STATUS_INVALID_PARAMETER for 0 (renaming.cpp).
NTSTATUS SetNewPortName(PSERIAL_DEVICE_EXTENSION Ext, ULONG Number);
// Moves this port's bit in ComDB from CurrentComNumber to the new number (no clear on the
// symbolic-link path), under the driver-wide COM database lock.
NTSTATUS ReWriteComDB_REG(PSERIAL_DEVICE_EXTENSION Ext);

// ---- Renaming (renaming.cpp) ----
NTSTATUS ReWriteVX48XX_FrindlyName_REG(PSERIAL_DEVICE_EXTENSION Ext, BOOLEAN UseNew);
NTSTATUS ReWriteVX48XX_PortName_REG(PSERIAL_DEVICE_EXTENSION Ext);
