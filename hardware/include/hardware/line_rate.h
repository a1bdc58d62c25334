// How the chip reads dwDTERate of SET_LINE_CODING: a plain rate, or a divisor code (bit 31 set)
// that selects the bit clock.
#pragma once

#include <cstdint>
#include <optional>

namespace vx::hardware {

// The effective rate in bits per second (0: bit clock stopped), or nullopt when the chip refuses
// the value: a rate above `max_baud`, or a divisor code it cannot decode.
//
// Divisor codes: the codes of the chip's two rate tables give their nominal rates. Other codes
// with bit 16 clear are decoded as clock / 2^p / d, where clock is 384 MHz (768 MHz with bit 12
// set), p is bits 8-11 and d the low byte (non-zero).
std::optional<uint32_t> DecodeLineRate(uint32_t dw_dte_rate, uint32_t max_baud);

}  // namespace vx::hardware
