// What the system tells a driver about itself: version, memory size, exported routines.
// The answers come from the machine's settings.
#pragma once

#include "kernel/ntstatus.h"
#include "kernel/strings.h"
#include "kernel/types.h"

// The address of an exported kernel routine by name, or NULL when the system does not export it
// (PASSIVE_LEVEL). Knows "RtlQueryRegistryValuesEx" and the other routines of this surface that
// arrived in later Windows versions.
PVOID MmGetSystemRoutineAddress(PUNICODE_STRING SystemRoutineName);

enum MM_SYSTEMSIZE { MmSmallSystem = 0, MmMediumSystem = 1, MmLargeSystem = 2 };
// Small below 1 GiB of memory, medium below 4 GiB, large from 4 GiB.
MM_SYSTEMSIZE MmQuerySystemSize();

inline constexpr ULONG VER_PLATFORM_WIN32_NT = 2;
inline constexpr USHORT VER_SUITE_SINGLEUSERTS = 0x0100;
inline constexpr UCHAR VER_NT_WORKSTATION = 1;

struct RTL_OSVERSIONINFOW {
  ULONG dwOSVersionInfoSize;
  ULONG dwMajorVersion;
  ULONG dwMinorVersion;
  ULONG dwBuildNumber;
  ULONG dwPlatformId;
  WCHAR szCSDVersion[128];
};
using PRTL_OSVERSIONINFOW = RTL_OSVERSIONINFOW*;

struct RTL_OSVERSIONINFOEXW {
  ULONG dwOSVersionInfoSize;
  ULONG dwMajorVersion;
  ULONG dwMinorVersion;
  ULONG dwBuildNumber;
  ULONG dwPlatformId;
  WCHAR szCSDVersion[128];
  USHORT wServicePackMajor;
  USHORT wServicePackMinor;
  USHORT wSuiteMask;
  UCHAR wProductType;
  UCHAR wReserved;
};
using PRTL_OSVERSIONINFOEXW = RTL_OSVERSIONINFOEXW*;

// dwOSVersionInfoSize must be the size of one of the two records (else STATUS_INVALID_PARAMETER).
NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW lpVersionInformation);

// Version values of RtlIsNtDdiVersionAvailable: the OS in the high word, the update below.
inline constexpr ULONG NTDDI_WINXP = 0x05010000;
inline constexpr ULONG NTDDI_VISTA = 0x06000000;
inline constexpr ULONG NTDDI_WIN7 = 0x06010000;
inline constexpr ULONG NTDDI_WIN8 = 0x06020000;
inline constexpr ULONG NTDDI_WINBLUE = 0x06030000;
inline constexpr ULONG NTDDI_WIN10 = 0x0A000000;
inline constexpr ULONG NTDDI_WIN10_RS1 = 0x0A000002;
inline constexpr ULONG NTDDI_WIN10_RS5 = 0x0A000006;
inline constexpr ULONG NTDDI_WIN10_VB = 0x0A000008;
inline constexpr ULONG NTDDI_WIN10_CO = 0x0A00000B;
inline constexpr ULONG NTDDI_WIN10_NI = 0x0A00000C;
// TRUE when the running system is at least the given version.
BOOLEAN RtlIsNtDdiVersionAvailable(ULONG Version);
