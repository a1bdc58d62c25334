/*
 * Turns a printf format and its argument list into one narrow or wide string. Format walks the
 * text once: plain characters go straight to a Sink, while a % specification is parsed into a Spec
 * in the order flags, width, precision, size, and its conversion letter then picks the argument
 * type and the code that writes it. All output passes through that one Sink, which converts
 * between narrow and wide and stops growing just past the limit. Arguments leave the va_list
 * strictly in format order, so a branch that reads the wrong type or skips a read shifts all later
 * ones.
 */
#include "format.h"

#include <algorithm>
#include <cstdio>
#include <type_traits>

#include "kernel/strings.h"
#include "kernel/text.h"

namespace vx::kernel::detail {

namespace {

enum class Size { kDefault, kChar, kShort, kLong, kLongLong, kPointer, kNarrow, kWide };

struct Spec {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alt = false;
  bool zero = false;
  long width = 0;
  long precision = -1;
  Size size = Size::kDefault;
};

// Collects the output in units of Out and converts characters of the other width on the way in.
template <class Out>
class Sink {
 public:
  Sink(uint32_t code_page, size_t limit) : code_page_(code_page), limit_(limit) {}

  // True once one unit more than the limit is held. With a limit of 4 the fifth unit is still
  // stored, and that extra unit is how the caller learns the text did not fit.
  bool full() const { return text_.size() > limit_; }
  void Unit(Out c) {
    if (!full()) text_ += c;
  }
  // The full() test also bounds the work: a width of 100000000 ends after limit plus one units.
  void Repeat(Out c, long count) {
    for (long i = 0; i < count && !full(); ++i) text_ += c;
  }
  // One byte gives one unit, so the padding PutText computes from the input count is also right
  // for the output.
  void Narrow(char c) {
    if constexpr (std::is_same_v<Out, char>) {
      Unit(c);
    } else {
      Unit(AnsiToUtf16(code_page_, static_cast<uint8_t>(c)));
    }
  }
  void Wide(char16_t c) {
    if constexpr (std::is_same_v<Out, char16_t>) {
      Unit(c);
    } else {
      Unit(static_cast<char>(Utf16ToAnsi(code_page_, c)));
    }
  }
  std::basic_string<Out> Take() {
    if (text_.size() > limit_ + 1) text_.resize(limit_ + 1);
    return std::move(text_);
  }

 private:
  std::basic_string<Out> text_;
  uint32_t code_page_;
  size_t limit_;
};

// Writes `count` characters produced by `at(i)` (narrow or wide), padded to the width.
template <class Out, class At>
void PutText(Sink<Out>& sink, const Spec& spec, long count, bool wide, At at) {
  // Precision only shortens text. With %8.3s and "abcdef", count becomes 3 and pad 5, giving five
  // spaces and "abc".
  if (spec.precision >= 0 && count > spec.precision) count = spec.precision;
  long pad = spec.width > count ? spec.width - count : 0;
  if (!spec.left) sink.Repeat(Out(' '), pad);
  for (long i = 0; i < count && !sink.full(); ++i) {
    if (wide) {
      sink.Wide(static_cast<char16_t>(at(i)));
    } else {
      sink.Narrow(static_cast<char>(at(i)));
    }
  }
  if (spec.left) sink.Repeat(Out(' '), pad);
}

template <class Out>
void PutNarrowString(Sink<Out>& sink, const Spec& spec, const char* text, long length) {
  PutText(sink, spec, length, false, [text](long i) { return text[i]; });
}

template <class Out>
void PutWideString(Sink<Out>& sink, const Spec& spec, const char16_t* text, long length) {
  PutText(sink, spec, length, true, [text](long i) { return text[i]; });
}

template <class Out>
void PutNull(Sink<Out>& sink, const Spec& spec) {
  // The text goes through the normal string path, so width and precision apply to it too: %.3s
  // with a null pointer prints "(nu".
  PutNarrowString(sink, spec, "(null)", 6);
}

// Writes prefix, zeros and digits from a magnitude that carries no sign; negative only selects the
// prefix. The digits are produced lowest first and written out backwards.
template <class Out>
void PutInteger(Sink<Out>& sink, const Spec& spec, uint64_t magnitude, bool negative, int base,
                bool upper, bool is_signed) {
  // The longest case is a 64-bit value in octal, which takes 22 digits.
  char digits[32];
  int n = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Zero produces no digits here. The default precision of 1 then supplies the single "0", while
  // an explicit precision of 0 prints nothing for it.
  while (magnitude != 0) {
    digits[n++] = set[magnitude % base];
    magnitude /= base;
  }
  long precision = spec.precision >= 0 ? spec.precision : 1;
  std::string prefix;
  if (is_signed) {
    if (negative) {
      prefix = "-";
    } else if (spec.plus) {
      prefix = "+";
    } else if (spec.space) {
      prefix = " ";
    }
  }
  // n > 0 keeps the prefix off a zero value, so %#x of 0 prints "0".
  if (spec.alt && n > 0 && base == 16) prefix += upper ? "0X" : "0x";
  // The octal form needs one leading zero, which is made by raising the precision. For 8 the
  // digits are "10", n is 2 and precision becomes 3, giving "010". For 0 with the default
  // precision the test fails, so the result stays "0".
  if (spec.alt && base == 8 && precision <= n) precision = n + 1;
  long zeros = precision > n ? precision - n : 0;
  long body = static_cast<long>(prefix.size()) + zeros + n;
  long pad = spec.width > body ? spec.width - body : 0;
  // The 0 flag turns the padding into zeros after the prefix: %06d of -42 has body 3 and pad 3 and
  // prints "-00042". Left alignment or an explicit precision switches this off. The test reads
  // spec.precision because the local one has already been given a default.
  if (spec.zero && !spec.left && spec.precision < 0) {
    zeros += pad;
    pad = 0;
  }
  if (!spec.left) sink.Repeat(Out(' '), pad);
  for (char c : prefix) sink.Narrow(c);
  sink.Repeat(Out('0'), zeros);
  while (n > 0) sink.Narrow(digits[--n]);
  if (spec.left) sink.Repeat(Out(' '), pad);
}

// Whether %s or %c (`lower`) or %S or %C takes wide text: h forces narrow, l and w wide; else a
// lower-case conversion follows the format's width and an upper-case one the other width.
bool Wide(bool lower, bool wide_format, Size size) {
  if (size == Size::kShort) return false;
  if (size == Size::kLong || size == Size::kWide) return true;
  // %S in a narrow format gives true here, so it takes wide text; %S in a wide format takes narrow
  // text.
  return lower ? wide_format : !wide_format;
}

template <class In>
long Length(const In* text) {
  long n = 0;
  while (text[n] != 0) ++n;
  return n;
}

template <class In, class Out>
std::basic_string<Out> Format(const In* format, va_list args, uint32_t code_page, size_t limit) {
  constexpr bool kWideFormat = std::is_same_v<In, char16_t>;
  Sink<Out> sink(code_page, limit);
  const In* p = format;
  // Once the sink is full the rest of the format is skipped and its arguments are not read.
  while (*p != 0 && !sink.full()) {
    if (*p != In('%')) {
      if constexpr (kWideFormat) {
        sink.Wide(*p++);
      } else {
        sink.Narrow(*p++);
      }
      continue;
    }
    // Kept so that an unknown conversion can be copied out from its % sign.
    const In* start = p++;
    Spec spec;
    for (;; ++p) {
      if (*p == In('-')) {
        spec.left = true;
      } else if (*p == In('+')) {
        spec.plus = true;
      } else if (*p == In(' ')) {
        spec.space = true;
      } else if (*p == In('#')) {
        spec.alt = true;
      } else if (*p == In('0')) {
        spec.zero = true;
      } else {
        break;
      }
    }
    if (*p == In('*')) {
      int w = va_arg(args, int);
      // A negative width argument means left alignment: -5 acts like the flag - with width 5.
      if (w < 0) {
        spec.left = true;
        spec.width = -static_cast<long>(w);
      } else {
        spec.width = w;
      }
      ++p;
    } else {
      // The bound stops after at most nine significant digits, so the value stays below 1000000000
      // and fits a 32-bit long.
      while (*p >= In('0') && *p <= In('9') && spec.width < 100000000) {
        spec.width = spec.width * 10 + (*p++ - In('0'));
      }
    }
    if (*p == In('.')) {
      ++p;
      // A point with no digits after it means precision 0.
      spec.precision = 0;
      if (*p == In('*')) {
        int v = va_arg(args, int);
        // A negative precision argument counts as no precision at all.
        spec.precision = v < 0 ? -1 : v;
        ++p;
      } else {
        while (*p >= In('0') && *p <= In('9') && spec.precision < 100000000) {
          spec.precision = spec.precision * 10 + (*p++ - In('0'));
        }
      }
    }
    if (*p == In('h')) {
      ++p;
      spec.size = Size::kShort;
      if (*p == In('h')) {
        ++p;
        spec.size = Size::kChar;
      }
    } else if (*p == In('l')) {
      ++p;
      spec.size = Size::kLong;
      if (*p == In('l')) {
        ++p;
        spec.size = Size::kLongLong;
      }
    } else if (*p == In('w')) {
      ++p;
      spec.size = Size::kWide;
    } else if (*p == In('I')) {
      ++p;
      // The second character is read only if the first one matched, so a format that ends here is
      // not read past its terminator.
      if (p[0] == In('6') && p[1] == In('4')) {
        p += 2;
        spec.size = Size::kLongLong;
      } else if (p[0] == In('3') && p[1] == In('2')) {
        p += 2;
        spec.size = Size::kLong;
      } else {
        spec.size = Size::kPointer;
      }
    } else if (*p == In('z') || *p == In('t') || *p == In('j')) {
      ++p;
      spec.size = Size::kPointer;
    }
    In conversion = *p;
    // A specification cut off by the end of the format prints nothing: "50%" gives "50".
    if (conversion == 0) break;
    ++p;
    switch (conversion) {
      case In('d'):
      case In('i'): {
        int64_t v;
        switch (spec.size) {
          case Size::kChar:
            // Variadic calls promote char and short to int, so an int is read and then cut down:
            // 300 with %hhd prints 44, and 70000 with %hd prints 4464.
            v = static_cast<signed char>(va_arg(args, int));
            break;
          case Size::kShort:
            v = static_cast<short>(va_arg(args, int));
            break;
          case Size::kLongLong:
          case Size::kPointer:
            v = va_arg(args, long long);
            break;
          default:
            // Also serves l, which is 32 bits here whatever the size of long on the host.
            v = va_arg(args, int);
        }
        // Negating as unsigned is defined even for the smallest int64_t, whose magnitude of 2^63
        // does not fit the signed type.
        uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        PutInteger(sink, spec, magnitude, v < 0, 10, false, true);
        break;
      }
      case In('u'):
      case In('x'):
      case In('X'):
      case In('o'): {
        uint64_t v;
        switch (spec.size) {
          case Size::kChar:
            v = static_cast<unsigned char>(va_arg(args, unsigned));
            break;
          case Size::kShort:
            v = static_cast<unsigned short>(va_arg(args, unsigned));
            break;
          case Size::kLongLong:
          case Size::kPointer:
            v = va_arg(args, unsigned long long);
            break;
          default:
            v = va_arg(args, unsigned);
        }
        int base = conversion == In('u') ? 10 : conversion == In('o') ? 8 : 16;
        PutInteger(sink, spec, v, false, base, conversion == In('X'), false);
        break;
      }
      case In('p'): {
        auto v = reinterpret_cast<uintptr_t>(va_arg(args, void*));
        Spec pointer = spec;
        // Pads to 16 upper-case digits, so 0xFFF prints as 0000000000000FFF. With a precision set,
        // the 0 flag no longer matters and a larger width pads with spaces.
        if (pointer.precision < 0) pointer.precision = 16;
        PutInteger(sink, pointer, v, false, 16, true, false);
        break;
      }
      case In('c'):
      case In('C'): {
        bool wide = Wide(conversion == In('c'), kWideFormat, spec.size);
        // Either kind of character arrives promoted to int, so one read serves both branches.
        int v = va_arg(args, int);
        if (wide) {
          char16_t c = static_cast<char16_t>(v);
          // Only alignment and width are kept, so %.0c still prints its character. The count is a
          // fixed 1, so a zero character is written rather than ending the text.
          PutWideString(sink, Spec{spec.left, false, false, false, false, spec.width, -1}, &c, 1);
        } else {
          char c = static_cast<char>(v);
          PutNarrowString(sink, Spec{spec.left, false, false, false, false, spec.width, -1}, &c, 1);
        }
        break;
      }
      case In('s'):
      case In('S'): {
        bool wide = Wide(conversion == In('s'), kWideFormat, spec.size);
        if (wide) {
          auto* text = va_arg(args, const char16_t*);
          if (text == nullptr) {
            PutNull(sink, spec);
          } else {
            PutWideString(sink, spec, text, Length(text));
          }
        } else {
          auto* text = va_arg(args, const char*);
          if (text == nullptr) {
            PutNull(sink, spec);
          } else {
            PutNarrowString(sink, spec, text, Length(text));
          }
        }
        break;
      }
      case In('Z'): {
        if (spec.size == Size::kLong || spec.size == Size::kWide) {
          auto* text = va_arg(args, PCUNICODE_STRING);
          if (text == nullptr || text->Buffer == nullptr) {
            PutNull(sink, spec);
          } else {
            // The lengths are in bytes, hence the halving. Taking the smaller one keeps the read
            // inside the buffer's stated size: Length 10 with MaximumLength 8 gives 4 units.
            PutWideString(sink, spec, text->Buffer,
                          std::min(text->Length, text->MaximumLength) / 2);
          }
        } else {
          auto* text = va_arg(args, PCANSI_STRING);
          if (text == nullptr || text->Buffer == nullptr) {
            PutNull(sink, spec);
          } else {
            PutNarrowString(sink, spec, text->Buffer, std::min(text->Length, text->MaximumLength));
          }
        }
        break;
      }
      case In('e'):
      case In('E'):
      case In('f'):
      case In('F'):
      case In('g'):
      case In('G'):
      case In('a'):
      case In('A'): {
        double v = va_arg(args, double);
        char form[32];
        // Rebuilds the flags as a format for the host's snprintf, with width and precision passed
        // through the two stars. The size prefix is left out because the argument is a double in
        // any case.
        std::snprintf(form, sizeof form, "%%%s%s%s%s%s*.*%c", spec.left ? "-" : "",
                      spec.plus ? "+" : "", spec.space ? " " : "", spec.alt ? "#" : "",
                      spec.zero ? "0" : "", static_cast<char>(conversion));
        char text[512];
        // The caps keep the result inside text. The longest %f of a double has 309 digits before
        // the point, so with sign, point and 100 decimals it takes 411 characters.
        int width = spec.width > 400 ? 400 : static_cast<int>(spec.width);
        int precision = spec.precision < 0 ? 6 : spec.precision > 100 ? 100 : spec.precision;
        int n = std::snprintf(text, sizeof text, form, width, precision, v);
        if (n > static_cast<int>(sizeof text) - 1) n = sizeof text - 1;
        for (int i = 0; i < n; ++i) sink.Narrow(text[i]);
        break;
      }
      case In('n'):
        // The pointer is still taken, so that later conversions read their own arguments.
        va_arg(args, void*);  // not supported: nothing is stored
        break;
      case In('%'):
        // Takes no argument and ignores flags and width, so %5% prints a single percent sign.
        sink.Narrow('%');
        break;
      default:
        // An unknown conversion is copied as written: %5y prints "%5y". A star in it has already
        // used up its argument.
        for (const In* q = start; q < p; ++q) {
          if constexpr (kWideFormat) {
            sink.Wide(*q);
          } else {
            sink.Narrow(static_cast<char>(*q));
          }
        }
    }
  }
  return sink.Take();
}

}  // namespace

// Format and output have the same width, so plain characters pass unchanged. Narrow arguments, and
// the digits and signs the engine writes as char, go through the code page.
std::u16string FormatWide(const char16_t* format, va_list args, uint32_t code_page, size_t limit) {
  return Format<char16_t, char16_t>(format, args, code_page, limit);
}

// Here only wide arguments, such as those of %S or %wZ, go through the code page.
std::string FormatNarrow(const char* format, va_list args, uint32_t code_page, size_t limit) {
  return Format<char, char>(format, args, code_page, limit);
}

}  // namespace vx::kernel::detail
