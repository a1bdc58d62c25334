// Basic types of the kernel surface, with the sizes 64-bit Windows gives them (LLP64: LONG and
// ULONG are 32 bits, pointers and ULONG_PTR 64 bits).
//
// Wide characters are 16-bit UTF-16 code units: WCHAR is char16_t, so driver code writes wide
// literals as u"..." (a wchar_t literal L"..." is 32-bit on this host and does not convert).
#pragma once

#include <cstddef>
#include <cstdint>

using VOID = void;
using PVOID = void*;
using PCVOID = const void*;

using CHAR = char;
using PCHAR = char*;
using PSTR = char*;
using PCSTR = const char*;
using PCCH = const char*;
using UCHAR = uint8_t;
using PUCHAR = UCHAR*;
using CCHAR = char;

using SHORT = int16_t;
using CSHORT = int16_t;
using USHORT = uint16_t;
using PUSHORT = USHORT*;
using LONG = int32_t;
using PLONG = LONG*;
using ULONG = uint32_t;
using PULONG = ULONG*;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using PLONGLONG = LONGLONG*;
using PULONGLONG = ULONGLONG*;
using LONG64 = int64_t;
using ULONG64 = uint64_t;
using LONG_PTR = intptr_t;
using ULONG_PTR = uintptr_t;
using PULONG_PTR = ULONG_PTR*;
using SIZE_T = size_t;
using PSIZE_T = SIZE_T*;

using BOOLEAN = uint8_t;
using PBOOLEAN = BOOLEAN*;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

using WCHAR = char16_t;
using PWCHAR = WCHAR*;
using PWCH = WCHAR*;
using PCWCH = const WCHAR*;
using PWSTR = WCHAR*;
using PCWSTR = const WCHAR*;

using NTSTATUS = LONG;
using PNTSTATUS = NTSTATUS*;
using HANDLE = void*;
using PHANDLE = HANDLE*;
using ACCESS_MASK = ULONG;
using KIRQL = UCHAR;
using PKIRQL = KIRQL*;
using KSPIN_LOCK = ULONG_PTR;  // 0 when free; the stand-in stores the owner when held
using PKSPIN_LOCK = KSPIN_LOCK*;
using KPROCESSOR_MODE = CCHAR;

inline constexpr KPROCESSOR_MODE KernelMode = 0;
inline constexpr KPROCESSOR_MODE UserMode = 1;

inline constexpr UCHAR MAXUCHAR = 0xFF;
inline constexpr USHORT MAXUSHORT = 0xFFFF;
inline constexpr ULONG MAXULONG = 0xFFFFFFFFu;
inline constexpr LONG MAXLONG = 0x7FFFFFFF;
inline constexpr LONG MINLONG = static_cast<LONG>(0x80000000u);
inline constexpr ULONGLONG MAXULONGLONG = ~0ull;

// A signed 64-bit quantity that can also be taken as two 32-bit halves.
union LARGE_INTEGER {
  __extension__ struct {
    ULONG LowPart;
    LONG HighPart;
  };
  struct {
    ULONG LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;

union ULARGE_INTEGER {
  __extension__ struct {
    ULONG LowPart;
    ULONG HighPart;
  };
  struct {
    ULONG LowPart;
    ULONG HighPart;
  } u;
  ULONGLONG QuadPart;
};
using PULARGE_INTEGER = ULARGE_INTEGER*;

struct GUID {
  ULONG Data1;
  USHORT Data2;
  USHORT Data3;
  UCHAR Data4[8];
};
using LPGUID = GUID*;
using LPCGUID = const GUID*;

inline bool IsEqualGUID(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}

#define UNREFERENCED_PARAMETER(P) ((void)(P))
#define RTL_NUMBER_OF(A) (sizeof(A) / sizeof((A)[0]))
#define ARRAYSIZE(A) RTL_NUMBER_OF(A)
#define FIELD_OFFSET(type, field) offsetof(type, field)
