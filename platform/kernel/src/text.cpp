/*
 * Converts text between UTF-8, UTF-16 and code page 1252, and copies counted kernel strings into
 * C++ ones. The conversions have no error result: input they can't represent becomes U+FFFD or a
 * question mark. AllocateUnicodeString goes the other way, into pool memory, and reports failure
 * by status.
 */
#include "kernel/text.h"

#include <cstring>

#include "guest.h"
#include "kernel/pool_allocator.h"

namespace vx::kernel {

namespace {

// Bytes 0x80 to 0x9F of code page 1252; 0xA0 to 0xFF are the same code points in UTF-16.
constexpr char16_t k1252Upper[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The first byte's top bits give the sequence length and each later byte carries six bits: U+20AC
// becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    uint8_t b = static_cast<uint8_t>(text[i]);
    // Counts the continuation bytes that the first byte promises; -1 marks a byte that can't start
    // a character.
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    bool ok = extra >= 0 && i + extra < text.size();
    for (int k = 1; ok && k <= extra; ++k) {
      uint8_t cont = static_cast<uint8_t>(text[i + k]);
      if ((cont & 0xC0) != 0x80) {
        ok = false;
      } else {
        c = (c << 6) | (cont & 0x3F);
      }
    }
    static constexpr char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    // kMin rejects overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must reach.
    // !ok has to be tested first, because extra may be -1 and would index outside kMin.
    if (!ok || c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
      out += u'\uFFFD';
      // Moves on by one byte only, so a good character after a broken start is kept: E2 41 gives
      // U+FFFD and then A.
      ++i;
      continue;
    }
    i += extra + 1;
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into 0x3D and 0x200 and is written as D83D DE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      // The low half was used up in the pair, so the loop must not see it again as a lone
      // surrogate.
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

char16_t AnsiToUtf16(uint32_t code_page, uint8_t byte) {
  if (byte < 0x80) return byte;
  if (code_page != 1252) return u'?';
  return byte < 0xA0 ? k1252Upper[byte - 0x80] : static_cast<char16_t>(byte);
}

uint8_t Utf16ToAnsi(uint32_t code_page, char16_t unit) {
  if (unit < 0x80) return static_cast<uint8_t>(unit);
  if (code_page != 1252) return '?';
  if (unit >= 0xA0 && unit <= 0xFF) return static_cast<uint8_t>(unit);
  // Searches the table backwards: U+20AC is entry 0 and gives byte 0x80.
  for (int i = 0; i < 32; ++i) {
    if (k1252Upper[i] == unit) return static_cast<uint8_t>(0x80 + i);
  }
  return '?';
}

std::u16string ToU16(PCUNICODE_STRING string) {
  if (string == nullptr || string->Buffer == nullptr) return {};
  // Length counts bytes, not characters, and no terminator is needed.
  return std::u16string(string->Buffer, string->Length / sizeof(WCHAR));
}

std::string ToString(PCANSI_STRING string) {
  if (string == nullptr || string->Buffer == nullptr) return {};
  return std::string(string->Buffer, string->Length);
}

NTSTATUS AllocateUnicodeString(PUNICODE_STRING string, std::u16string_view text) {
  // At most 32766 characters pass, so that with the terminator the size is 65534 bytes and still
  // fits a USHORT.
  if (text.size() > (MAXUSHORT - sizeof(WCHAR)) / sizeof(WCHAR)) return STATUS_INVALID_PARAMETER;
  auto& m = detail::Guest("AllocateUnicodeString");
  size_t bytes = (text.size() + 1) * sizeof(WCHAR);
  auto* buffer = static_cast<PWSTR>(m.Component<PoolAllocator>().Allocate(
      bytes, kStringTag, true, false, "AllocateUnicodeString"));
  if (buffer == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
  buffer[text.size()] = 0;
  // The descriptor is filled only after the allocation worked, so a failed call leaves it
  // untouched. Length leaves out the terminator and MaximumLength counts it: "abc" gives 6 and 8.
  string->Buffer = buffer;
  string->Length = static_cast<USHORT>(text.size() * sizeof(WCHAR));
  string->MaximumLength = static_cast<USHORT>(bytes);
  return STATUS_SUCCESS;
}

}  // namespace vx::kernel
