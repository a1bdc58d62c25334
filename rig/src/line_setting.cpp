#include <cstdlib>

#include "rig/rig.h"

namespace vx::rig {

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
  uint8_t parity = 0x00;
  switch (line.parity) {
    case 'O':
      parity = 0x08;
      break;
    case 'E':
      parity = 0x18;
      break;
    case 'M':
      parity = 0x28;
      break;
    case 'S':
      parity = 0x38;
      break;
    default:
      break;
  }
  return static_cast<uint8_t>((line.data_bits - 5) | (line.stop_half_bits > 2 ? 0x04 : 0) | parity);
}

}  // namespace vx::rig
