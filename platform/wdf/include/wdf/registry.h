// Framework registry keys, opened through WdfDeviceOpenRegistryKey.
#pragma once

#include "wdf/object.h"

// STATUS_OBJECT_NAME_NOT_FOUND when absent; STATUS_OBJECT_TYPE_MISMATCH when not a REG_DWORD.
NTSTATUS WdfRegistryQueryULong(WDFKEY Key, PCUNICODE_STRING ValueName, PULONG Value);
// A REG_SZ or REG_EXPAND_SZ value into Value's buffer (MaximumLength bytes), without its
// terminating NUL in Length. ValueByteLength (optional) receives the bytes needed.
// STATUS_BUFFER_OVERFLOW when the buffer is too small.
NTSTATUS WdfRegistryQueryUnicodeString(WDFKEY Key, PCUNICODE_STRING ValueName,
                                       PUSHORT ValueByteLength, PUNICODE_STRING Value);
NTSTATUS WdfRegistryQueryValue(WDFKEY Key, PCUNICODE_STRING ValueName, ULONG ValueLength,
                               PVOID Value, PULONG ValueLengthQueried, PULONG ValueType);
NTSTATUS WdfRegistryAssignValue(WDFKEY Key, PCUNICODE_STRING ValueName, ULONG ValueType,
                                ULONG ValueLength, PVOID Value);
NTSTATUS WdfRegistryAssignULong(WDFKEY Key, PCUNICODE_STRING ValueName, ULONG Value);
NTSTATUS WdfRegistryAssignUnicodeString(WDFKEY Key, PCUNICODE_STRING ValueName,
                                        PCUNICODE_STRING Value);
HANDLE WdfRegistryWdmGetHandle(WDFKEY Key);
void WdfRegistryClose(WDFKEY Key);
