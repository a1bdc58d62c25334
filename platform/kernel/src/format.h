// The printf engine behind RtlUnicodeStringPrintf and DbgPrint, with the kernel's conventions:
// the meaning of %s and %c follows the width of the format (wide formats take wide strings),
// h forces narrow and l or w wide, %Z takes a counted ANSI string and %wZ a counted UTF-16
// string, l is 32-bit and ll, I64 and I are 64-bit.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vx::kernel::detail {

// Output stops after `limit` code units plus one, so that a caller sees that the text would not
// fit without the engine building arbitrarily long text. Narrow and wide text convert through
// the ANSI code page.
std::u16string FormatWide(const char16_t* format, va_list args, uint32_t code_page, size_t limit);
std::string FormatNarrow(const char* format, va_list args, uint32_t code_page, size_t limit);

}  // namespace vx::kernel::detail
