// Counted strings and the string routines of the kernel run-time library.
//
// A UNICODE_STRING holds UTF-16 text: Length and MaximumLength are in bytes, and the text need
// not be NUL-terminated. ANSI text is in the machine's ANSI code page (1252 by default).
// Buffers the routines allocate come from paged pool with the run-time library's string tag and
// are freed with RtlFreeUnicodeString / RtlFreeAnsiString. A source string whose Length exceeds
// its MaximumLength stops the run (DRIVER_VERIFIER_DETECTED_VIOLATION) rather than being read
// past its buffer.
#pragma once

#include <cstdarg>
#include <cstdlib>

#include "kernel/ntstatus.h"
#include "kernel/types.h"

struct UNICODE_STRING {
  USHORT Length;
  USHORT MaximumLength;
  PWSTR Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;
using PCUNICODE_STRING = const UNICODE_STRING*;

struct STRING {
  USHORT Length;
  USHORT MaximumLength;
  PCHAR Buffer;
};
using ANSI_STRING = STRING;
using PANSI_STRING = STRING*;
using PCANSI_STRING = const STRING*;
using OEM_STRING = STRING;
using PSTRING = STRING*;

namespace vx::kernel::detail {
template <size_t N>
constexpr UNICODE_STRING ConstantString(const WCHAR (&text)[N]) {
  return {USHORT((N - 1) * sizeof(WCHAR)), USHORT(N * sizeof(WCHAR)), const_cast<PWSTR>(text)};
}
template <size_t N>
constexpr STRING ConstantString(const char (&text)[N]) {
  return {USHORT(N - 1), USHORT(N), const_cast<PCHAR>(text)};
}
}  // namespace vx::kernel::detail

// A counted string over a literal: RTL_CONSTANT_STRING(u"\\Device\\Serial").
#define RTL_CONSTANT_STRING(s) ::vx::kernel::detail::ConstantString(s)

inline constexpr ULONG NTSTRSAFE_MAX_CCH = 2147483647;
inline constexpr ULONG NTSTRSAFE_UNICODE_STRING_MAX_CCH = 0xFFFF / sizeof(WCHAR);

void RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString);
void RtlInitAnsiString(PANSI_STRING DestinationString, PCSTR SourceString);
inline void RtlInitEmptyUnicodeString(PUNICODE_STRING UnicodeString, PWCHAR Buffer,
                                      USHORT BufferSize) {
  UnicodeString->Length = 0;
  UnicodeString->MaximumLength = BufferSize;
  UnicodeString->Buffer = Buffer;
}

// With AllocateDestinationString FALSE, a destination too small for the text and its NUL gets as
// much as fits, NUL-terminated, and the answer is STATUS_BUFFER_OVERFLOW.
NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING DestinationString, PCUNICODE_STRING SourceString,
                                      BOOLEAN AllocateDestinationString);
NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING DestinationString, PCANSI_STRING SourceString,
                                      BOOLEAN AllocateDestinationString);
void RtlFreeUnicodeString(PUNICODE_STRING UnicodeString);
void RtlFreeAnsiString(PANSI_STRING AnsiString);

// Copies as much of the source as fits into the destination's MaximumLength; NUL-terminates
// when there is room. A NULL source empties the destination.
void RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString);
// Negative, zero or positive as String1 sorts before, with or after String2.
LONG RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                             BOOLEAN CaseInSensitive);
BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                              BOOLEAN CaseInSensitive);
WCHAR RtlUpcaseUnicodeChar(WCHAR SourceCharacter);

// Safe string routines. RtlUnicodeStringPrintf formats into the destination's buffer (no NUL
// added) and sets Length; text that does not fit is truncated and the answer is
// STATUS_BUFFER_OVERFLOW. Format: flags, width, precision and the sizes h, l (32-bit), ll, I64,
// I32, I, z; conversions d i u x X o c C s S Z p and %%. In these wide formats %s, %ls and %ws
// take a PCWSTR, %hs and %S a PCSTR, %wZ a PCUNICODE_STRING and %Z a PCANSI_STRING.
NTSTATUS RtlUnicodeStringPrintf(PUNICODE_STRING DestinationString, PCWSTR pszFormat, ...);
// Copies a counted string into a NUL-terminated buffer of cbDest bytes. Too long: truncated,
// NUL-terminated, STATUS_BUFFER_OVERFLOW.
NTSTATUS RtlStringCbCopyUnicodeString(PWSTR pszDest, size_t cbDest, PCUNICODE_STRING SourceString);
// Formats into a NUL-terminated narrow buffer of cbDest bytes (same conversions, narrow meaning of
// %s). Too long: truncated, NUL-terminated, STATUS_BUFFER_OVERFLOW. cbDest 0 or above
// NTSTRSAFE_MAX_CCH, or a NULL buffer or format: STATUS_INVALID_PARAMETER (the buffer is then
// left as it is). Any IRQL.
NTSTATUS RtlStringCbVPrintfA(PSTR pszDest, size_t cbDest, PCSTR pszFormat, va_list argList);
NTSTATUS RtlStringCbPrintfA(PSTR pszDest, size_t cbDest, PCSTR pszFormat, ...);

namespace vx::kernel {
// atoi with C semantics (leading white space, optional sign, decimal digits, stops at the first
// other character; out of range gives INT_MAX or INT_MIN). A NULL argument stops the run, as the
// access violation it is on Windows.
int CheckedAtoi(const char* text);
}  // namespace vx::kernel
// Driver code calls atoi; calls go to the checked form above.
#define atoi(text) ::vx::kernel::CheckedAtoi(text)
