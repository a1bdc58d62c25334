// Decoding of dwDTERate.
#include "hardware/line_rate.h"

#include <algorithm>
#include <iterator>

namespace vx::hardware {
namespace {

// Turns a dwDTERate value into a baud rate. A value without its top bit is already the rate; one
// with it is a divisor code, looked up in kKnownCodes first and computed from its bit fields only
// when the table lacks it. Both paths end at the same check against the caller's limit, and an
// empty optional means the value cannot be used.
struct RateCode {
  uint32_t rate;
  uint32_t code;
};

// The divisor codes the chip family knows by name, with their nominal rates.
constexpr RateCode kKnownCodes[] = {
    {12000000, 0x80001040},
    {8000000, 0x80001060},
    {6600000, 0x80001074},
    {6250000, 0x8000107A},
    {6000000, 0x80000040},
    {5333333, 0x80000048},
    {5000000, 0x8000004C},
    {4800000, 0x80000050},
    {4500000, 0x80000055},
    {4000000, 0x80000060},
    {3333333, 0x80000073},
    {3250000, 0x80000076},
    {3200000, 0x80000078},
    {3125000, 0x8000007A},
    {3000000, 0x80000080},
    {2457600, 0x8000009C},
    {2250000, 0x800000AA},
    {2000000, 0x800000C0},
    {1843200, 0x800000D0},
    {1500000, 0x80000240},
    {1333333, 0x80000248},
    {1250000, 0x8000024C},
    {1228800, 0x8000024E},
    {1049000, 0x8000025B},
    {1000000, 0x80000260},
    {921600, 0x80000268},
    {833333, 0x80000273},
    {812500, 0x80000276},
    {806400, 0x80000277},
    {614400, 0x8000029C},
    {500000, 0x800002C0},
    {460800, 0x800002D0},
    {406250, 0x800002EC},
    {403200, 0x800002EE},
    {375000, 0x80000440},
    {300000, 0x80000450},
    {268800, 0x80000459},
    {256000, 0x8000045D},
    {230400, 0x80000468},
    {201600, 0x80000477},
    {187500, 0x80000480},
    {161280, 0x80000494},
    {134400, 0x800004B2},
    {128000, 0x800004BB},
    {115200, 0x800004D0},
    {83333, 0x80000648},
    {57600, 0x80000668},
    {56000, 0x8000066B},
    {50000, 0x80000678},
    {38400, 0x8000069C},
    {33333, 0x800006B4},
    {31250, 0x800006C0},
    {28800, 0x800006D0},
    {19200, 0x8000084E},
    {15625, 0x80000860},
    {14400, 0x80000868},
    {10472, 0x8000088F},
    {10400, 0x80000890},
    {9600, 0x8000089C},
    {8861, 0x800008A9},
    {8192, 0x800008B7},
    {7812, 0x800008C0},
    {7200, 0x800008D0},
    {5787, 0x80000A40},
    {4800, 0x80000A4E},
    {4430, 0x80000A54},
    {4360, 0x80000A56},
    {3600, 0x80000A68},
    {2400, 0x80000A9C},
    {1800, 0x80000AD0},
    {1200, 0x80000C4E},
    {600, 0x80000C9C},
    {300, 0x80000E4E},
    {200, 0x80000E75},
    {150, 0x80000E9C},
    {110, 0x80000ED5},
    {80, 0x80000F24},
    {75, 0x80000F38},
    // Codes of the second table that the first does not have.
    {12000000, 0x8001E040},
    {256000, 0x800102F0},
    {56000, 0x80001AC8},
    {5787, 0x80014818},
    {110, 0x8001A6A8},
    // 2,400 as the ZN chips take it.
    {2400, 0x80000C28},
};

}  // namespace

std::optional<uint32_t> DecodeLineRate(uint32_t dw_dte_rate, uint32_t max_baud) {
  uint32_t rate = dw_dte_rate;
  if ((dw_dte_rate & 0x80000000u) != 0) {
    // The table must win over the formula. 0x80000C28 is listed as 2,400 where the formula would
    // give 2,343, and 0x8001E040 is listed as 12,000,000 although its bits 13 to 16 would make the
    // formula path reject it.
    const auto known = std::find_if(std::begin(kKnownCodes), std::end(kKnownCodes),
                                    [&](const RateCode& rc) { return rc.code == dw_dte_rate; });
    if (known != std::end(kKnownCodes)) {
      rate = known->rate;
    } else {
      const uint32_t divisor = dw_dte_rate & 0xFF;
      // Bits 13 to 30 must be clear in a computed code, and a zero divisor is refused before the
      // division below.
      if ((dw_dte_rate & 0x7FFFE000u) != 0 || divisor == 0) return std::nullopt;
      // Bit 12 picks the clock, bits 8 to 11 a power-of-two prescaler and the low byte the
      // divisor. 0x80000864 gives 384,000,000 >> 8 = 1,500,000, then / 100 = 15,000.
      const uint64_t clock = (dw_dte_rate & 0x1000u) != 0 ? 768'000'000u : 384'000'000u;
      const uint32_t prescale = (dw_dte_rate >> 8) & 0x0F;
      rate = static_cast<uint32_t>((clock >> prescale) / divisor);
    }
  }
  // A rate equal to the limit passes. A plain 0 also passes and comes back as a rate, not as an
  // empty optional.
  if (rate > max_baud) return std::nullopt;
  return rate;
}

}  // namespace vx::hardware
