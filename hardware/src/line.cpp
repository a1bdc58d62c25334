// Character timing and receive-error rules of the serial line.
#include "hardware/line.h"

#include <cstdlib>

namespace vx::hardware {

// Counting in halves keeps 1.5 stop bits a whole number. Eight data bits, no parity and one stop
// bit give 2 * 9 + 2 = 20 half bits, or 10 bits.
uint32_t HalfBitsPerChar(const LineFormat& format) {
  uint32_t half_bits = 2 * (1 + format.data_bits + (format.parity == Parity::kNone ? 0 : 1));
  switch (format.stop_bits) {
    case StopBits::kOne:
      return half_bits + 2;
    case StopBits::kOnePointFive:
      return half_bits + 3;
    case StopBits::kTwo:
      return half_bits + 4;
  }
  return half_bits + 2;
}

machine::Ticks CharTicks(const LineFormat& format) {
  if (format.baud == 0) return 0;
  const int64_t numerator = int64_t{HalfBitsPerChar(format)} * machine::kTicksPerSecond;
  const int64_t denominator = 2 * int64_t{format.baud};
  // Rounds up, so a character never takes less than its exact time.
  return (numerator + denominator - 1) / denominator;
}

uint8_t ReceiveErrors(const LineChar& c, const LineFormat& receiver) {
  uint8_t errors = c.errors;
  if (receiver.baud == 0 || c.format.baud == 0) return errors | kFramingError;
  const int64_t diff = std::llabs(int64_t{c.format.baud} - int64_t{receiver.baud});
  // The rates may differ by up to 3 percent of the receiver's: at 9600 that is 288, so 9888 passes
  // and 9889 is a framing error.
  if (diff * 100 > int64_t{receiver.baud} * 3 || c.format.data_bits != receiver.data_bits) {
    errors |= kFramingError;
  }
  if (c.format.parity != receiver.parity) errors |= kParityError;
  return errors;
}

}  // namespace vx::hardware
