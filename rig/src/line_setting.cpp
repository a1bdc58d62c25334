#include <cstdlib>

#include "driver_back_door.h"
#include "rig/rig.h"
#include "serial/serial_ioctl.h"

namespace vx::rig {

namespace {

// The line-control request's record for a setting.
SERIAL_LINE_CONTROL LineControlRecord(const LineSetting& line) {
  SERIAL_LINE_CONTROL record{};
  record.WordLength = line.data_bits;
  record.StopBits = line.stop_half_bits <= 2   ? STOP_BIT_1
                    : line.stop_half_bits == 3 ? STOP_BITS_1_5
                                               : STOP_BITS_2;
  switch (line.parity) {
    case 'O':
      record.Parity = ODD_PARITY;
      break;
    case 'E':
      record.Parity = EVEN_PARITY;
      break;
    case 'M':
      record.Parity = MARK_PARITY;
      break;
    case 'S':
      record.Parity = SPACE_PARITY;
      break;
    default:
      record.Parity = NO_PARITY;
      break;
  }
  return record;
}

}  // namespace

bool ParseLineSetting(const std::string& text, LineSetting& line) {
  LineSetting parsed;
  size_t comma = text.find(',');
  std::string rate = text.substr(0, comma);
  char* end = nullptr;
  unsigned long baud = std::strtoul(rate.c_str(), &end, 10);
  if (rate.empty() || *end != '\0' || baud == 0 || baud > 0xFFFFFFFFul) return false;
  parsed.baud = static_cast<uint32_t>(baud);
  if (comma != std::string::npos) {
    std::string format = text.substr(comma + 1);
    if (format.size() < 3 || format[0] < '5' || format[0] > '8') return false;
    parsed.data_bits = static_cast<uint8_t>(format[0] - '0');
    parsed.parity = format[1];
    if (std::string("NOEMS").find(parsed.parity) == std::string::npos) return false;
    std::string stop = format.substr(2);
    if (stop == "1") {
      parsed.stop_half_bits = 2;
    } else if (stop == "1.5") {
      parsed.stop_half_bits = 3;
    } else if (stop == "2") {
      parsed.stop_half_bits = 4;
    } else {
      return false;
    }
  }
  line = parsed;
  return true;
}

uint8_t EncodeLineControl(const LineSetting& line) {
  return driver_back_door::LineControlByte(LineControlRecord(line));
}

}  // namespace vx::rig
