// MultiByteToWideChar and WideCharToMultiByte over the code pages the stand-in knows.
#include <array>
#include <cstring>

#include "code_page_tables.h"
#include "machine/machine.h"
#include "win32/errors.h"
#include "win32/strings.h"

namespace {

// Both conversions follow one path: check the arguments, turn the length into a count with -1
// meaning up to and including the terminator, reject overlapping buffers, resolve the code page,
// then check the flags that page allows. After that a loop pushes each converted unit or byte into
// a sink. The sink either stores it or, when the caller passed a size of 0, just counts it, so the
// sizing call and the real call run the same code and agree on the length. Failures set the last
// error and return 0, which no successful conversion returns, because empty input is refused at
// the start.
enum class Page { kUtf8, kSingleByte, kUnknown };

// A default-constructed value means an unsupported page, so callers must test kind before they use
// upper.
struct PageInfo {
  Page kind = Page::kUnknown;
  const char16_t* upper = nullptr;  // single-byte pages: bytes 0x80-0xFF; nullptr: ASCII only
};

UINT AnsiPage() {
  // A thread with no current machine gets 1252, so the conversions also work outside any machine.
  vx::machine::Machine* m = vx::machine::Machine::Current();
  return m != nullptr ? m->settings().ansi_code_page : 1252;
}

// Pages without a separate OEM partner, such as 65001, serve as their own OEM page.
UINT OemPageFor(UINT ansi) { return ansi == 1252 || ansi == 20127 ? 437 : ansi; }

PageInfo Resolve(UINT code_page) {
  // The symbolic values are replaced by real page numbers first, so the switch sees concrete
  // pages. CP_MACCP has no mapping here and ends in the default case as unknown.
  if (code_page == CP_ACP || code_page == CP_THREAD_ACP) code_page = AnsiPage();
  if (code_page == CP_OEMCP) code_page = OemPageFor(AnsiPage());
  switch (code_page) {
    case CP_UTF8:
      return {Page::kUtf8, nullptr};
    case 1252:
      return {Page::kSingleByte, vx::win32::codepage::kUpper1252};
    case 437:
      return {Page::kSingleByte, vx::win32::codepage::kUpper437};
    case 20127:
      return {Page::kSingleByte, nullptr};
    default:
      return {};
  }
}

// Treats both ranges as half-open, so buffers that merely touch do not overlap: 4 bytes at 100 and
// 4 bytes at 104 give 104 < 104, which is false.
bool Overlap(const void* a, size_t a_bytes, const void* b, size_t b_bytes) {
  auto pa = reinterpret_cast<uintptr_t>(a);
  auto pb = reinterpret_cast<uintptr_t>(b);
  return pa < pb + b_bytes && pb < pa + a_bytes;
}

// Writes units into the caller's buffer, or only counts them when the buffer has no room.
class WideSink {
 public:
  WideSink(LPWSTR out, int capacity) : out_(out), capacity_(capacity) {}
  bool Put(char16_t unit) {
    // Capacity 0 is the counting mode: out_ is never touched and may be null. Otherwise Put
    // returns false once the buffer is full, and what was stored before stays there.
    if (capacity_ != 0) {
      if (count_ >= capacity_) return false;
      out_[count_] = unit;
    }
    ++count_;
    return true;
  }
  int count() const { return count_; }

 private:
  LPWSTR out_;
  int capacity_;
  int count_ = 0;
};

class ByteSink {
 public:
  ByteSink(LPSTR out, int capacity) : out_(out), capacity_(capacity) {}
  bool Put(uint8_t byte) {
    if (capacity_ != 0) {
      if (count_ >= capacity_) return false;
      out_[count_] = static_cast<char>(byte);
    }
    ++count_;
    return true;
  }
  int count() const { return count_; }

 private:
  LPSTR out_;
  int capacity_;
  int count_ = 0;
};

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// Decodes one UTF-8 sequence at `p` (n bytes left). Returns the code point and its length, or
// -1 with the length of the maximal ill-formed subpart.
int32_t DecodeUtf8(const uint8_t* p, size_t n, size_t& used) {
  uint8_t b0 = p[0];
  used = 1;
  if (b0 < 0x80) return b0;
  int extra;
  uint32_t cp;
  // The bounds apply to the next continuation byte only. The lead bytes below narrow them for the
  // second byte, and the loop then widens them again.
  uint8_t lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    extra = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    extra = 2;
    cp = b0 & 0x0F;
    // A smaller second byte after E0 would be an overlong form of a value below 0x800; F0 with
    // 0x90 below does the same for values under 0x10000.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no encoded surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    extra = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    // Keeps the result at or below U+10FFFF.
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i <= extra; ++i) {
    if (static_cast<size_t>(i) >= n) return -1;
    uint8_t b = p[i];
    if (b < lo || b > hi) return -1;
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    // Grows only after a byte is accepted, so on an error the offending byte is not consumed. E2
    // 82 AC gives 0x02, 0x82, then 0x20AC with used 3; E2 82 41 returns -1 with used 2, and 41 is
    // decoded next as a character.
    used = static_cast<size_t>(i) + 1;
  }
  return static_cast<int32_t>(cp);
}

}  // namespace

UINT GetACP() { return AnsiPage(); }
UINT GetOEMCP() { return OemPageFor(AnsiPage()); }

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar) {
  if (lpMultiByteStr == nullptr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (cchWideChar > 0 && lpWideCharStr == nullptr)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // With -1 the terminator is converted and counted too. An explicit length converts exactly that
  // many bytes, embedded NULs included, and adds no terminator.
  size_t in_bytes = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : size_t(cbMultiByte);
  if (cchWideChar > 0 &&
      Overlap(lpMultiByteStr, in_bytes, lpWideCharStr, size_t(cchWideChar) * sizeof(WCHAR))) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  PageInfo page = Resolve(CodePage);
  if (page.kind == Page::kUnknown) return Fail(ERROR_INVALID_PARAMETER);
  const auto* in = reinterpret_cast<const uint8_t*>(lpMultiByteStr);
  WideSink sink(lpWideCharStr, cchWideChar);
  if (page.kind == Page::kUtf8) {
    if ((dwFlags & ~MB_ERR_INVALID_CHARS) != 0) return Fail(ERROR_INVALID_FLAGS);
    size_t i = 0;
    while (i < in_bytes) {
      size_t used = 0;
      int32_t cp = DecodeUtf8(in + i, in_bytes - i, used);
      i += used;
      bool ok;
      if (cp < 0) {
        // Strict mode stops at the first bad sequence; otherwise each ill-formed subpart becomes
        // one U+FFFD.
        if (dwFlags & MB_ERR_INVALID_CHARS) return Fail(ERROR_NO_UNICODE_TRANSLATION);
        ok = sink.Put(0xFFFD);
      } else if (cp >= 0x10000) {
        // Splits a supplementary code point into a surrogate pair: U+1F600 leaves 0xF600, whose
        // top bits 0x3D give D83D and low bits 0x200 give DE00.
        uint32_t v = uint32_t(cp) - 0x10000;
        ok = sink.Put(char16_t(0xD800 + (v >> 10))) && sink.Put(char16_t(0xDC00 + (v & 0x3FF)));
      } else {
        ok = sink.Put(char16_t(cp));
      }
      if (!ok) return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    return sink.count();
  }
  if ((dwFlags & ~(MB_PRECOMPOSED | MB_ERR_INVALID_CHARS)) != 0) return Fail(ERROR_INVALID_FLAGS);
  for (size_t i = 0; i < in_bytes; ++i) {
    uint8_t b = in[i];
    char16_t unit = b;
    if (b >= 0x80) {
      if (page.upper == nullptr) {  // US-ASCII: bytes above 0x7F are not characters
        if (dwFlags & MB_ERR_INVALID_CHARS) return Fail(ERROR_NO_UNICODE_TRANSLATION);
        unit = b & 0x7F;
      } else {
        // The table starts at byte 0x80, so byte 0xFF reads entry 127.
        unit = page.upper[b - 0x80];
      }
    }
    if (!sink.Put(unit)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  return sink.count();
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar,
                        LPBOOL lpUsedDefaultChar) {
  if (lpWideCharStr == nullptr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && lpMultiByteStr == nullptr)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  size_t in_units = cchWideChar;
  if (cchWideChar == -1) {
    in_units = 0;
    while (lpWideCharStr[in_units] != 0) ++in_units;
    ++in_units;
  }
  if (cbMultiByte > 0 &&
      Overlap(lpWideCharStr, in_units * sizeof(WCHAR), lpMultiByteStr, size_t(cbMultiByte))) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  PageInfo page = Resolve(CodePage);
  if (page.kind == Page::kUnknown) return Fail(ERROR_INVALID_PARAMETER);
  ByteSink sink(lpMultiByteStr, cbMultiByte);
  if (page.kind == Page::kUtf8) {
    // UTF-8 can encode every code point, so a default character has no meaning here and either
    // pointer is refused.
    if (lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr) {
      return Fail(ERROR_INVALID_PARAMETER);
    }
    if ((dwFlags & ~WC_ERR_INVALID_CHARS) != 0) return Fail(ERROR_INVALID_FLAGS);
    for (size_t i = 0; i < in_units; ++i) {
      uint32_t cp = lpWideCharStr[i];
      // The i + 1 test comes before the read of the next unit, so a high surrogate at the end of
      // the input is treated as unpaired.
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in_units && lpWideCharStr[i + 1] >= 0xDC00 &&
          lpWideCharStr[i + 1] <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lpWideCharStr[i + 1] - 0xDC00);
        ++i;
      } else if (cp >= 0xD800 && cp <= 0xDFFF) {
        if (dwFlags & WC_ERR_INVALID_CHARS) return Fail(ERROR_NO_UNICODE_TRANSLATION);
        // An unpaired surrogate has no valid UTF-8 form, so it is written as U+FFFD, the bytes EF
        // BF BD.
        cp = 0xFFFD;
      }
      bool ok;
      if (cp < 0x80) {
        ok = sink.Put(uint8_t(cp));
      } else if (cp < 0x800) {
        // For example, U+00E9 gives C3 A9.
        ok = sink.Put(uint8_t(0xC0 | (cp >> 6))) && sink.Put(uint8_t(0x80 | (cp & 0x3F)));
      } else if (cp < 0x10000) {
        ok = sink.Put(uint8_t(0xE0 | (cp >> 12))) && sink.Put(uint8_t(0x80 | ((cp >> 6) & 0x3F))) &&
             sink.Put(uint8_t(0x80 | (cp & 0x3F)));
      } else {
        ok = sink.Put(uint8_t(0xF0 | (cp >> 18))) &&
             sink.Put(uint8_t(0x80 | ((cp >> 12) & 0x3F))) &&
             sink.Put(uint8_t(0x80 | ((cp >> 6) & 0x3F))) && sink.Put(uint8_t(0x80 | (cp & 0x3F)));
      }
      if (!ok) return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    return sink.count();
  }
  if ((dwFlags & ~(WC_NO_BEST_FIT_CHARS | WC_DEFAULTCHAR)) != 0) return Fail(ERROR_INVALID_FLAGS);
  uint8_t fallback = lpDefaultChar != nullptr ? uint8_t(*lpDefaultChar) : uint8_t('?');
  // Cleared only after all argument checks pass, so a call refused earlier leaves the caller's
  // value alone.
  if (lpUsedDefaultChar != nullptr) *lpUsedDefaultChar = FALSE;
  for (size_t i = 0; i < in_units; ++i) {
    char16_t unit = lpWideCharStr[i];
    int byte = -1;
    if (unit < 0x80) {
      byte = unit;
    } else if (page.upper != nullptr) {
      // Searches the decoding table in reverse; the index found plus 0x80 is the byte. Without a
      // match, byte stays -1 and the default character takes over.
      for (int b = 0; b < 128; ++b) {
        if (page.upper[b] == unit) {
          byte = 0x80 + b;
          break;
        }
      }
    }
    if (byte < 0) {
      byte = fallback;
      // Set in counting mode as well, so a sizing call already tells whether characters would be
      // lost.
      if (lpUsedDefaultChar != nullptr) *lpUsedDefaultChar = TRUE;
    }
    if (!sink.Put(uint8_t(byte))) return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  return sink.count();
}
