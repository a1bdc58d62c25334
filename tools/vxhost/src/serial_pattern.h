// The serial numbers of a batch: a pattern with one number field, numbered from a start. The
// pattern is parsed here, never handed to a formatting routine, so that its text cannot reach
// anything but the serial number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vx::vxhost {

// Literal text with at most one field: "{}" (the number in decimal) or "{:0N}" (zero-padded to
// at least N digits, N from 1 to 8). "{{" and "}}" stand for one brace.
struct SerialPattern {
  std::string prefix, suffix;
  bool has_field = false;
  unsigned width = 0;  // 0: as many digits as the number has
};

// The pattern, or empty with `error` set: a lone brace, an unknown field, a second field.
std::optional<SerialPattern> ParseSerialPattern(const std::string& text, std::string& error);

// The serial number of `number`.
std::string FormatSerial(const SerialPattern& pattern, uint64_t number);

// Why `serial` cannot be a chip's serial number, or empty when it can: 1 to 8 characters (what
// both identity images hold), each printable ASCII other than space and ',' (Windows builds the
// device's instance ID from it and takes no others).
std::optional<std::string> SerialProblem(const std::string& serial);

}  // namespace vx::vxhost
