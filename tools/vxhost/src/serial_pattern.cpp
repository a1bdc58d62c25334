/*
 * Splits a serial-number pattern into the literal text around at most one number field, fills that
 * field for a given number, and checks a finished serial against what the chip takes. Parsing and
 * formatting share only the SerialPattern value, so one parsed pattern serves a whole batch.
 * Neither of them looks at length or characters; that is left to SerialProblem, which takes the
 * formatted text.
 */
#include "serial_pattern.h"

namespace vx::vxhost {

namespace {

constexpr size_t kSerialMaxCharacters = 8;
constexpr unsigned kMaxWidth = 8;

}  // namespace

std::optional<SerialPattern> ParseSerialPattern(const std::string& text, std::string& error) {
  SerialPattern pattern;
  // Points at the prefix until a field is read and at the suffix after it, so a pattern without a
  // field ends up whole in the prefix.
  std::string* literal = &pattern.prefix;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Doubled braces are tested before fields, so "{{}}" yields the text "{}" and not a number
    // field.
    if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
      *literal += c;
      ++i;
      continue;
    }
    if (c == '}') {
      error = "a lone '}' at character " + std::to_string(i + 1) + " (write \"}}\" for a brace)";
      return std::nullopt;
    }
    if (c != '{') {
      *literal += c;
      continue;
    }
    const size_t close = text.find('}', i);
    if (close == std::string::npos) {
      error = "a '{' at character " + std::to_string(i + 1) + " opens no field";
      return std::nullopt;
    }
    if (pattern.has_field) {
      error = "more than one number field";
      return std::nullopt;
    }
    const std::string field = text.substr(i + 1, close - i - 1);
    // "" or ":0" followed by the width, one or two digits.
    unsigned width = 0;
    // The two-digit limit below keeps std::stoul in range: ":04" gives width 4, while ":010"
    // converts to 10 and fails the range check.
    const std::string digits = field.size() > 2 ? field.substr(2) : std::string();
    bool known = field.empty();
    if (field.starts_with(":0") && (digits.size() == 1 || digits.size() == 2) &&
        digits.find_first_not_of("0123456789") == std::string::npos) {
      width = static_cast<unsigned>(std::stoul(digits));
      known = width >= 1 && width <= kMaxWidth;
    }
    if (!known) {
      error = "unknown field \"{" + field + "}\" (\"{}\" or \"{:0N}\", N from 1 to 8)";
      return std::nullopt;
    }
    pattern.has_field = true;
    pattern.width = width;
    literal = &pattern.suffix;
    // The loop's own increment then steps past the closing brace.
    i = close;
  }
  return pattern;
}

std::string FormatSerial(const SerialPattern& pattern, uint64_t number) {
  if (!pattern.has_field) return pattern.prefix;
  std::string digits = std::to_string(number);
  // The width is a minimum: width 3 turns 7 into "007" and leaves 1234 as it is.
  if (digits.size() < pattern.width) digits.insert(0, pattern.width - digits.size(), '0');
  return pattern.prefix + digits + pattern.suffix;
}

std::optional<std::string> SerialProblem(const std::string& serial) {
  if (serial.empty()) return "it is empty";
  if (serial.size() > kSerialMaxCharacters) {
    return "it has " + std::to_string(serial.size()) + " characters; the chip keeps " +
           std::to_string(kSerialMaxCharacters);
  }
  for (char c : serial) {
    // Bytes from 0x80 up are refused whether char is signed (negative, so below 0x20) or unsigned.
    if (c <= 0x20 || c >= 0x7F || c == ',') {
      return "it holds a character other than printable ASCII (space and ',' excluded)";
    }
  }
  return std::nullopt;
}

}  // namespace vx::vxhost
