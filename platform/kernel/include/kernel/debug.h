// Debug output. What a driver prints is kept by the machine (see kernel/debug_output.h) and
// can be echoed to the host's standard error. Callable at any level.
#pragma once

#include "kernel/types.h"

// Component ids and levels of DbgPrintEx.
inline constexpr ULONG DPFLTR_IHVDRIVER_ID = 77;
inline constexpr ULONG DPFLTR_DEFAULT_ID = 101;
inline constexpr ULONG DPFLTR_ERROR_LEVEL = 0;
inline constexpr ULONG DPFLTR_WARNING_LEVEL = 1;
inline constexpr ULONG DPFLTR_TRACE_LEVEL = 2;
inline constexpr ULONG DPFLTR_INFO_LEVEL = 3;

// printf-style: %s and %hs take a PCSTR, %S, %ls and %ws a PCWSTR, %Z a PCANSI_STRING and %wZ a
// PCUNICODE_STRING; integers as in RtlUnicodeStringPrintf. Returns STATUS_SUCCESS.
ULONG DbgPrint(PCSTR Format, ...);
ULONG DbgPrintEx(ULONG ComponentId, ULONG Level, PCSTR Format, ...);
