// Host-side text helpers: UTF-8 and UTF-16, the machine's ANSI code page, counted strings.
// Not for guest code (uses the standard library).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kernel/ntstatus.h"
#include "kernel/strings.h"

namespace vx::kernel {

// Pool tag of the buffers the run-time library's string routines allocate ("Strg"). A buffer
// handed to a driver to be freed with RtlFreeUnicodeString must carry it.
inline constexpr uint32_t kStringTag = 0x67727453;

std::u16string Utf8ToUtf16(std::string_view text);  // ill-formed input becomes U+FFFD
std::string Utf16ToUtf8(std::u16string_view text);  // unpaired surrogates become U+FFFD

// One byte of a single-byte ANSI code page to UTF-16 and back. Code page 1252 is complete
// (its five unassigned bytes map to the C1 control of the same value, as Windows maps them);
// any other code page converts ASCII only. A character the code page lacks becomes '?'.
char16_t AnsiToUtf16(uint32_t code_page, uint8_t byte);
uint8_t Utf16ToAnsi(uint32_t code_page, char16_t unit);

// The text of a counted string (empty for NULL or a NULL buffer; an odd byte count is rounded
// down).
std::u16string ToU16(PCUNICODE_STRING string);
std::string ToString(PCANSI_STRING string);

// Fills `string` with a copy of `text`, NUL-terminated, in a paged-pool buffer with kStringTag
// that the receiver frees with RtlFreeUnicodeString. Needs a running machine. Returns
// STATUS_INVALID_PARAMETER when the text is too long for a counted string (more than 32766
// characters), STATUS_INSUFFICIENT_RESOURCES when the pool refuses.
NTSTATUS AllocateUnicodeString(PUNICODE_STRING string, std::u16string_view text);

}  // namespace vx::kernel
