// wsprintfA and wvsprintfA: the Windows formatting subset, into at most 1024 bytes.
#include <cstring>
#include <string>

#include "win32/strings.h"

namespace {

// Formats text by walking the format string once: plain characters are copied, and each conversion
// is parsed into a Spec, its argument fetched from the va_list and rendered as a string or number.
// All characters pass through Output, which enforces the size limit, so the rendering code need
// not check for space. The argument type read must match the size prefix, because a wrong fetch
// would shift the arguments after it.
constexpr size_t kMaxOutput = 1024;  // terminator included

struct Spec {
  bool left = false;
  bool zero = false;
  bool alternate = false;
  int width = 0;
  // -1 means no precision was given, which differs from an explicit 0.
  int precision = -1;
  enum { kDefault, kShort, kLong, k64 } size = kDefault;
};

class Output {
 public:
  explicit Output(char* buffer) : buffer_(buffer) {}
  void Put(char c) {
    // Stops at 1023 characters and drops the rest silently, which leaves room for the terminator
    // Finish writes.
    if (count_ < kMaxOutput - 1) buffer_[count_++] = c;
  }
  void Pad(char c, int n) {
    // A negative count prints nothing, so callers pass width minus length without checking it.
    for (int i = 0; i < n; ++i) Put(c);
  }
  int Finish() {
    buffer_[count_] = '\0';
    return static_cast<int>(count_);
  }

 private:
  char* buffer_;
  size_t count_ = 0;
};

void PutField(Output& out, const Spec& spec, const std::string& text) {
  int pad = spec.width - static_cast<int>(text.size());
  if (!spec.left) out.Pad(' ', pad);
  for (char c : text) out.Put(c);
  if (spec.left) out.Pad(' ', pad);
}

// Narrows a UTF-16 string through the ANSI code page.
std::string Narrow(const WCHAR* s, int max_units) {
  // The limit is tested before s[n] is read, so a string with a precision needs no terminator
  // within that length. It counts UTF-16 units, not output bytes.
  int n = 0;
  while ((max_units < 0 || n < max_units) && s[n] != 0) ++n;
  if (n == 0) return {};
  std::string out(static_cast<size_t>(n) * 4, '\0');
  int got = WideCharToMultiByte(CP_ACP, 0, s, n, out.data(), static_cast<int>(out.size()), nullptr,
                                nullptr);
  out.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return out;
}

void PutNumber(Output& out, const Spec& spec, char type, uint64_t magnitude, bool negative) {
  const char* digits = type == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  unsigned base = (type == 'x' || type == 'X') ? 16 : 10;
  std::string body;
  // The body runs at least once, so a value of 0 prints "0".
  do {
    body.insert(body.begin(), digits[magnitude % base]);
    magnitude /= base;
  } while (magnitude != 0);
  if (spec.precision >= 0 && static_cast<int>(body.size()) < spec.precision) {
    body.insert(0, static_cast<size_t>(spec.precision) - body.size(), '0');
  }
  std::string prefix = negative ? "-" : "";
  if (spec.alternate && base == 16) prefix += type == 'X' ? "0X" : "0x";
  int pad = spec.width - static_cast<int>(prefix.size() + body.size());
  if (spec.left) {
    for (char c : prefix + body) out.Put(c);
    out.Pad(' ', pad);
  } else if (spec.zero && spec.precision < 0) {
    // Zeros go between the prefix and the digits: "%05d" with -42 has a pad of 5 - 3 = 2 and
    // prints "-0042". A given precision turns this filling off, and spaces are used.
    for (char c : prefix) out.Put(c);
    out.Pad('0', pad);
    for (char c : body) out.Put(c);
  } else {
    out.Pad(' ', pad);
    for (char c : prefix + body) out.Put(c);
  }
}

}  // namespace

int wvsprintfA(LPSTR buffer, LPCSTR format, va_list args) {
  if (buffer == nullptr) return 0;
  Output out(buffer);
  if (format == nullptr) return out.Finish();
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      out.Put(*p);
      continue;
    }
    ++p;
    Spec spec;
    // Flags may come in any order and repeat. Leading zeros are used up here, so the width that
    // follows starts with a non-zero digit.
    for (;; ++p) {
      if (*p == '-') {
        spec.left = true;
      } else if (*p == '0') {
        spec.zero = true;
      } else if (*p == '#') {
        spec.alternate = true;
      } else {
        break;
      }
    }
    while (*p >= '0' && *p <= '9') spec.width = spec.width * 10 + (*p++ - '0');
    if (*p == '.') {
      // A dot without digits counts as precision 0: "%.s" prints no characters.
      spec.precision = 0;
      ++p;
      while (*p >= '0' && *p <= '9') spec.precision = spec.precision * 10 + (*p++ - '0');
    }
    if (*p == 'l') {
      spec.size = Spec::kLong;
      ++p;
    } else if (*p == 'h') {
      spec.size = Spec::kShort;
      ++p;
    } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
      spec.size = Spec::k64;
      p += 3;
    } else if (*p == 'w') {  // %ws, %wc: wide
      spec.size = Spec::kLong;
      ++p;
    }
    char type = *p;
    // A format that ends inside a conversion stops here; the unfinished part prints nothing and
    // takes no argument.
    if (type == '\0') break;
    switch (type) {
      case 'c':
      case 'C': {
        bool wide =
            (type == 'C' && spec.size != Spec::kShort) || (type == 'c' && spec.size == Spec::kLong);
        int value = va_arg(args, int);
        std::string text;
        if (wide) {
          WCHAR w[2] = {static_cast<WCHAR>(value), 0};
          text = Narrow(w, 1);
        } else {
          text.assign(1, static_cast<char>(value));
        }
        PutField(out, spec, text);
        break;
      }
      case 's':
      case 'S': {
        // The capital letter swaps the default: %S is wide unless 'h' is given, and %s is narrow
        // unless 'l' or 'w' is given.
        bool wide =
            (type == 'S' && spec.size != Spec::kShort) || (type == 's' && spec.size == Spec::kLong);
        std::string text;
        if (wide) {
          const WCHAR* s = va_arg(args, const WCHAR*);
          text = s != nullptr ? Narrow(s, spec.precision) : "(null)";
        } else {
          const char* s = va_arg(args, const char*);
          if (s == nullptr) s = "(null)";
          size_t n = std::strlen(s);
          if (spec.precision >= 0 && static_cast<size_t>(spec.precision) < n) n = spec.precision;
          text.assign(s, n);
        }
        PutField(out, spec, text);
        break;
      }
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X': {
        uint64_t magnitude;
        bool negative = false;
        bool is_signed = type == 'd' || type == 'i';
        if (spec.size == Spec::k64) {
          if (is_signed) {
            int64_t v = va_arg(args, int64_t);
            negative = v < 0;
            // Negating in unsigned arithmetic also covers the lowest int64_t value, whose positive
            // counterpart does not fit in int64_t.
            magnitude = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
          } else {
            magnitude = va_arg(args, uint64_t);
          }
        } else {
          // 'l' is 32 bits, as long is on Windows.
          uint32_t raw = va_arg(args, uint32_t);
          // Only the low 16 bits count for 'h': 0xFFFF prints as 65535 with %hu and as -1 with
          // %hd.
          if (spec.size == Spec::kShort) raw &= 0xFFFF;
          if (is_signed) {
            int32_t v =
                spec.size == Spec::kShort ? static_cast<int16_t>(raw) : static_cast<int32_t>(raw);
            negative = v < 0;
            magnitude = negative ? 0 - static_cast<uint64_t>(static_cast<int64_t>(v))
                                 : static_cast<uint64_t>(v);
          } else {
            magnitude = raw;
          }
        }
        PutNumber(out, spec, type, magnitude, negative);
        break;
      }
      default:  // "%%" and unknown conversions print the character itself
        out.Put(type);
        break;
    }
  }
  return out.Finish();
}

int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  va_list args;
  va_start(args, format);
  int n = wvsprintfA(buffer, format, args);
  va_end(args);
  return n;
}
