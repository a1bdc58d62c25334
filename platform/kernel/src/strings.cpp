/*
 * Implements the Rtl routines for counted and NUL-terminated strings: setting up, converting,
 * copying, comparing, formatting and freeing them, plus a clamping atoi. Length and MaximumLength
 * are byte counts in USHORT fields, so much of the code converts between bytes and characters and
 * guards those limits. Conversions can allocate their result through AllocateString, and such a
 * buffer must go back through the matching free routine, which uses the same pool tag. The RtlInit
 * routines, in contrast, borrow the caller's text. Routines that read a counted source check it
 * first, some with a bug check and some with a status.
 */
#include "kernel/strings.h"

#include <climits>
#include <cstdarg>
#include <cstring>

#include "format.h"
#include "guest.h"
#include "kernel/irql.h"
#include "kernel/pool_allocator.h"
#include "kernel/text.h"

namespace {

using vx::kernel::PoolAllocator;
using vx::kernel::detail::Guest;
using vx::kernel::detail::NullArgument;
using vx::kernel::detail::RequirePointer;

template <class Char>
size_t CountUnits(const Char* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

void* AllocateString(vx::machine::Machine& m, size_t bytes, const char* call) {
  return m.Component<PoolAllocator>().Allocate(bytes, vx::kernel::kStringTag, true, false, call);
}

void FreeString(vx::machine::Machine& m, void* buffer, const char* call) {
  m.Component<PoolAllocator>().Free(buffer, vx::kernel::kStringTag, true, call);
}

// A counted string the safe-string routines accept.
bool ValidUnicodeString(PCUNICODE_STRING s) {
  // A null Buffer passes only with MaximumLength 0, which is why RtlUnicodeStringPrintf skips its
  // copy when there is nothing to store.
  return s->Length % 2 == 0 && s->MaximumLength % 2 == 0 && s->Length <= s->MaximumLength &&
         (s->Buffer != nullptr || s->MaximumLength == 0);
}

// A counted string a routine reads: no NULL, and no Length beyond MaximumLength (reading it
// would run past the buffer).
template <class Counted>
void RequireReadable(vx::machine::Machine& m, const Counted* s, const char* call, int arg) {
  RequirePointer(m, s, call, arg);
  // A null Buffer is fine for an empty string, so it counts as a null argument only when Length
  // claims there is text.
  if (s->Buffer == nullptr && s->Length != 0) NullArgument(m, call, arg);
  if (s->Length > s->MaximumLength) {
    m.BugCheck(vx::machine::bugcheck::kDriverVerifierDetectedViolation, call,
               vx::kernel::bugcheck::kMalformedString, reinterpret_cast<uint64_t>(s), s->Length,
               s->MaximumLength);
  }
}

}  // namespace

// The result points at SourceString itself, which must outlive it and must not be passed to
// RtlFreeUnicodeString. For a two-character text Length is 4 and MaximumLength 6. A null source
// gives a null Buffer with both sizes 0.
void RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString) {
  auto& m = Guest("RtlInitUnicodeString");
  RequirePointer(m, DestinationString, "RtlInitUnicodeString", 1);
  size_t bytes = SourceString ? CountUnits(SourceString) * sizeof(WCHAR) : 0;
  constexpr size_t kMax = 0xFFFC;  // the longest text that leaves room for a NUL
  // Longer text is cut without notice: the function returns no status, and without the limit the
  // casts below would wrap. MaximumLength reaches at most 0xFFFE.
  if (bytes > kMax) bytes = kMax;
  DestinationString->Length = static_cast<USHORT>(bytes);
  DestinationString->MaximumLength = SourceString ? static_cast<USHORT>(bytes + sizeof(WCHAR)) : 0;
  DestinationString->Buffer = const_cast<PWSTR>(SourceString);
}

void RtlInitAnsiString(PANSI_STRING DestinationString, PCSTR SourceString) {
  auto& m = Guest("RtlInitAnsiString");
  RequirePointer(m, DestinationString, "RtlInitAnsiString", 1);
  size_t bytes = SourceString ? CountUnits(SourceString) : 0;
  // Leaves one byte for the NUL, so MaximumLength below reaches at most MAXUSHORT.
  if (bytes > MAXUSHORT - 1) bytes = MAXUSHORT - 1;
  DestinationString->Length = static_cast<USHORT>(bytes);
  DestinationString->MaximumLength = SourceString ? static_cast<USHORT>(bytes + 1) : 0;
  DestinationString->Buffer = const_cast<PCHAR>(SourceString);
}

// Writes one byte for each 16-bit unit. A caller's buffer that is too small receives a cut,
// NUL-terminated text along with STATUS_BUFFER_OVERFLOW, so the output is usable even then. With
// AllocateDestinationString the old Buffer is replaced without being freed.
NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING DestinationString, PCUNICODE_STRING SourceString,
                                      BOOLEAN AllocateDestinationString) {
  constexpr const char* kCall = "RtlUnicodeStringToAnsiString";
  auto& m = Guest(kCall);
  m.verifier().RequirePassive(kCall);
  RequirePointer(m, DestinationString, kCall, 1);
  RequireReadable(m, SourceString, kCall, 2);
  size_t chars = SourceString->Length / sizeof(WCHAR);
  if (chars + 1 > MAXUSHORT) return STATUS_INVALID_PARAMETER_2;
  size_t length = chars;
  NTSTATUS status = STATUS_SUCCESS;
  if (AllocateDestinationString) {
    auto* buffer = static_cast<PCHAR>(AllocateString(m, chars + 1, kCall));
    if (buffer == nullptr) return STATUS_NO_MEMORY;
    DestinationString->Buffer = buffer;
    DestinationString->MaximumLength = static_cast<USHORT>(chars + 1);
  } else if (length >= DestinationString->MaximumLength) {
    status = STATUS_BUFFER_OVERFLOW;
    // Without room even for a NUL nothing can be written, and the subtraction below would wrap
    // around.
    if (DestinationString->MaximumLength == 0) {
      DestinationString->Length = 0;
      return status;
    }
    length = DestinationString->MaximumLength - 1u;
  }
  RequirePointer(m, DestinationString->Buffer, kCall, 1);
  uint32_t code_page = m.settings().ansi_code_page;
  for (size_t i = 0; i < length; ++i) {
    DestinationString->Buffer[i] =
        static_cast<char>(vx::kernel::Utf16ToAnsi(code_page, SourceString->Buffer[i]));
  }
  DestinationString->Buffer[length] = 0;
  DestinationString->Length = static_cast<USHORT>(length);
  return status;
}

NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING DestinationString, PCANSI_STRING SourceString,
                                      BOOLEAN AllocateDestinationString) {
  constexpr const char* kCall = "RtlAnsiStringToUnicodeString";
  auto& m = Guest(kCall);
  m.verifier().RequirePassive(kCall);
  RequirePointer(m, DestinationString, kCall, 1);
  RequireReadable(m, SourceString, kCall, 2);
  size_t bytes = SourceString->Length * sizeof(WCHAR);
  // The doubled size plus the NUL must fit a USHORT: 32766 source bytes need 65534 and pass, 32767
  // need 65536 and are refused.
  if (bytes + sizeof(WCHAR) > MAXUSHORT) return STATUS_INVALID_PARAMETER_2;
  if (AllocateDestinationString) {
    auto* buffer = static_cast<PWSTR>(AllocateString(m, bytes + sizeof(WCHAR), kCall));
    if (buffer == nullptr) return STATUS_NO_MEMORY;
    DestinationString->Buffer = buffer;
    DestinationString->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
  } else if (bytes + sizeof(WCHAR) > DestinationString->MaximumLength) {
    return STATUS_BUFFER_OVERFLOW;
  }
  RequirePointer(m, DestinationString->Buffer, kCall, 1);
  uint32_t code_page = m.settings().ansi_code_page;
  for (size_t i = 0; i < SourceString->Length; ++i) {
    // The cast to uint8_t keeps bytes from 0x80 up from becoming negative where char is signed.
    DestinationString->Buffer[i] =
        vx::kernel::AnsiToUtf16(code_page, static_cast<uint8_t>(SourceString->Buffer[i]));
  }
  DestinationString->Buffer[SourceString->Length] = 0;
  DestinationString->Length = static_cast<USHORT>(bytes);
  return STATUS_SUCCESS;
}

// For buffers that came from the pool under kStringTag, such as those from
// RtlAnsiStringToUnicodeString. Clearing the structure afterwards makes a second call on it return
// at the null test.
void RtlFreeUnicodeString(PUNICODE_STRING UnicodeString) {
  constexpr const char* kCall = "RtlFreeUnicodeString";
  auto& m = Guest(kCall);
  m.verifier().RequirePassive(kCall);
  RequirePointer(m, UnicodeString, kCall, 1);
  if (UnicodeString->Buffer == nullptr) return;
  FreeString(m, UnicodeString->Buffer, kCall);
  *UnicodeString = UNICODE_STRING{};
}

// Counterpart for buffers allocated by RtlUnicodeStringToAnsiString, with the same clearing after
// the free.
void RtlFreeAnsiString(PANSI_STRING AnsiString) {
  constexpr const char* kCall = "RtlFreeAnsiString";
  auto& m = Guest(kCall);
  m.verifier().RequirePassive(kCall);
  RequirePointer(m, AnsiString, kCall, 1);
  if (AnsiString->Buffer == nullptr) return;
  FreeString(m, AnsiString->Buffer, kCall);
  *AnsiString = ANSI_STRING{};
}

void RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString) {
  constexpr const char* kCall = "RtlCopyUnicodeString";
  auto& m = Guest(kCall);
  RequirePointer(m, DestinationString, kCall, 1);
  // A null source is allowed and empties the destination; Buffer and MaximumLength stay as they
  // are.
  if (SourceString == nullptr) {
    DestinationString->Length = 0;
    return;
  }
  RequireReadable(m, SourceString, kCall, 2);
  // Both sizes are rounded down to whole characters, so a cut cannot leave half of one. A 10-byte
  // source into a MaximumLength of 7 copies 6 bytes, and the caller can notice the cut only by
  // comparing lengths.
  size_t bytes = SourceString->Length & ~size_t{1};
  size_t room = DestinationString->MaximumLength & ~size_t{1};
  if (bytes > room) bytes = room;
  if (bytes > 0) {
    RequirePointer(m, DestinationString->Buffer, kCall, 1);
    // memmove rather than memcpy, so the two buffers may overlap.
    std::memmove(DestinationString->Buffer, SourceString->Buffer, bytes);
  }
  DestinationString->Length = static_cast<USHORT>(bytes);
  // The NUL is an extra, written if it fits and not counted in Length. A text that fills the
  // buffer has none, so readers must go by Length.
  if (bytes + sizeof(WCHAR) <= DestinationString->MaximumLength) {
    DestinationString->Buffer[bytes / sizeof(WCHAR)] = 0;
  }
}

// Covers a fixed set of ranges and returns everything else unchanged, so U+0101 stays as it is.
// Comparisons that ignore case depend on this mapping.
WCHAR RtlUpcaseUnicodeChar(WCHAR c) {
  if (c >= u'a' && c <= u'z') return c - 0x20;
  if (c < 0xE0) return c;
  // 0xF7 is the division sign, which sits among the Latin-1 letters but has no upper case.
  if (c <= 0xFE) return c == 0xF7 ? c : static_cast<WCHAR>(c - 0x20);
  // The capital of U+00FF lies outside Latin-1, so the offset of 0x20 does not apply.
  if (c == 0xFF) return 0x178;
  // U+03C2, the final sigma, is left out because U+03A2, where the offset would lead, is not a
  // letter.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;  // Greek
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;                // Cyrillic
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

// Orders by the value of the 16-bit units, after upcasing both sides if asked, not by any
// language's rules. NULs inside the text count like other characters.
LONG RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                             BOOLEAN CaseInSensitive) {
  constexpr const char* kCall = "RtlCompareUnicodeString";
  auto& m = Guest(kCall);
  m.verifier().RequireAtMost(APC_LEVEL, kCall);
  RequireReadable(m, String1, kCall, 1);
  RequireReadable(m, String2, kCall, 2);
  size_t n1 = String1->Length / sizeof(WCHAR);
  size_t n2 = String2->Length / sizeof(WCHAR);
  for (size_t i = 0; i < n1 && i < n2; ++i) {
    WCHAR a = String1->Buffer[i];
    WCHAR b = String2->Buffer[i];
    if (CaseInSensitive) {
      a = RtlUpcaseUnicodeChar(a);
      b = RtlUpcaseUnicodeChar(b);
    }
    if (a != b) return static_cast<LONG>(a) - static_cast<LONG>(b);
  }
  // When one string begins with the other, the longer one is greater: abc against ab gives 1.
  return static_cast<LONG>(n1) - static_cast<LONG>(n2);
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                              BOOLEAN CaseInSensitive) {
  constexpr const char* kCall = "RtlEqualUnicodeString";
  auto& m = Guest(kCall);
  m.verifier().RequireAtMost(APC_LEVEL, kCall);
  RequireReadable(m, String1, kCall, 1);
  RequireReadable(m, String2, kCall, 2);
  // Upcasing maps one unit to one unit, so strings of different length cannot be equal and the
  // scan is skipped.
  if (String1->Length / sizeof(WCHAR) != String2->Length / sizeof(WCHAR)) return FALSE;
  return RtlCompareUnicodeString(String1, String2, CaseInSensitive) == 0 ? TRUE : FALSE;
}

// The result is counted and gets no NUL, so text may fill the whole of MaximumLength. With room
// for 4 characters and 6 produced, 4 are stored, Length is 8 and the status is
// STATUS_BUFFER_OVERFLOW.
NTSTATUS RtlUnicodeStringPrintf(PUNICODE_STRING DestinationString, PCWSTR pszFormat, ...) {
  auto& m = Guest("RtlUnicodeStringPrintf");
  if (DestinationString == nullptr || pszFormat == nullptr ||
      !ValidUnicodeString(DestinationString)) {
    return STATUS_INVALID_PARAMETER;
  }
  size_t capacity = DestinationString->MaximumLength / sizeof(WCHAR);
  va_list args;
  va_start(args, pszFormat);
  std::u16string text =
      vx::kernel::detail::FormatWide(pszFormat, args, m.settings().ansi_code_page, capacity);
  va_end(args);
  size_t n = text.size() < capacity ? text.size() : capacity;
  if (n > 0) std::memcpy(DestinationString->Buffer, text.data(), n * sizeof(WCHAR));
  DestinationString->Length = static_cast<USHORT>(n * sizeof(WCHAR));
  // Depends on FormatWide returning more than capacity units when the text does not fit; that
  // excess is the sign of a cut.
  return text.size() > capacity ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

NTSTATUS RtlStringCbVPrintfA(PSTR pszDest, size_t cbDest, PCSTR pszFormat, va_list argList) {
  auto& m = Guest("RtlStringCbVPrintfA");
  if (pszDest == nullptr || pszFormat == nullptr || cbDest == 0 || cbDest > NTSTRSAFE_MAX_CCH) {
    return STATUS_INVALID_PARAMETER;
  }
  // One byte is held back for the NUL, which is written even when the text is cut. The check for
  // cbDest 0 above keeps this from wrapping.
  const size_t capacity = cbDest - 1;
  std::string text =
      vx::kernel::detail::FormatNarrow(pszFormat, argList, m.settings().ansi_code_page, capacity);
  const size_t n = text.size() < capacity ? text.size() : capacity;
  if (n > 0) std::memcpy(pszDest, text.data(), n);
  pszDest[n] = 0;
  return text.size() > capacity ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

NTSTATUS RtlStringCbPrintfA(PSTR pszDest, size_t cbDest, PCSTR pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  NTSTATUS status = RtlStringCbVPrintfA(pszDest, cbDest, pszFormat, args);
  va_end(args);
  return status;
}

NTSTATUS RtlStringCbCopyUnicodeString(PWSTR pszDest, size_t cbDest, PCUNICODE_STRING SourceString) {
  // cbDest is in bytes, and an odd last byte is ignored: 7 bytes hold 3 characters, so a
  // 3-character source is cut to 2 plus the NUL.
  size_t capacity = cbDest / sizeof(WCHAR);
  if (pszDest == nullptr || capacity == 0 || capacity > NTSTRSAFE_MAX_CCH) {
    return STATUS_INVALID_PARAMETER;
  }
  // A malformed source is reported by status rather than by a bug check, and the destination is
  // left as an empty string.
  if (SourceString == nullptr || SourceString->Length % 2 != 0 ||
      SourceString->Length > SourceString->MaximumLength ||
      (SourceString->Buffer == nullptr && SourceString->Length != 0)) {
    *pszDest = 0;
    return STATUS_INVALID_PARAMETER;
  }
  size_t n = SourceString->Length / sizeof(WCHAR);
  NTSTATUS status = STATUS_SUCCESS;
  if (n >= capacity) {
    n = capacity - 1;
    status = STATUS_BUFFER_OVERFLOW;
  }
  if (n > 0) std::memmove(pszDest, SourceString->Buffer, n * sizeof(WCHAR));
  pszDest[n] = 0;
  return status;
}

namespace vx::kernel {

// Skips white space, takes one optional sign and reads digits up to the first other character. No
// digits give 0, and results beyond the range of int are clamped.
int CheckedAtoi(const char* text) {
  if (text == nullptr) detail::NullArgument(detail::Guest("atoi"), "atoi", 1);
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t value = 0;
  // One more than INT_MAX, so that -2147483648 can be held before its sign is applied. Clamping
  // after every digit also keeps long input from overflowing int64_t.
  constexpr int64_t kLimit = int64_t{INT_MAX} + 1;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + (*p++ - '0');
    if (value > kLimit) value = kLimit;
  }
  if (negative) return static_cast<int>(-value);
  // Without a sign, 2147483648 is still one too many and becomes INT_MAX.
  return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

}  // namespace vx::kernel
