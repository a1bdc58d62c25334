// SET_LINE_CODING and the other class requests of the UART interface.
#include <gtest/gtest.h>

#include "chip_fixture.h"
#include "hardware/line_rate.h"

namespace vx::hardware::test {
namespace {

using usb::Handshake;

// A rate with the top bit set is a divisor code: exponent in the second byte, divisor in the
// lowest. For 0x80000260 that is 384 MHz / 2^2 / 96 = 1,000,000. The same sum for 0x80000468 gives
// 384 MHz / 2^4 / 104, about 230,769, yet the row expects 230,400, so named codes must win over
// the arithmetic.
TEST(LineCoding, PlainRatesAndDivisorCodesGiveTheEffectiveRate) {
  const struct {
    uint32_t dw;
    uint32_t rate;
  } cases[] = {
      {9600, 9600},           {230400, 230400},       {0x80000468, 230400}, {0x8000045D, 256000},
      {0x80001040, 12000000}, {0x8001E040, 12000000}, {0x800102F0, 256000}, {0x80000C28, 2400},
      {0x8000089C, 9600},     {0x80000260, 1000000},
  };
  ChipBench b(profiles::ZK());
  for (const auto& c : cases) {
    // The arguments after the rate are stop bits, parity and data bits, in the order of the
    // request's payload. The assertion also keeps the next line from calling back() on an empty
    // log.
    ASSERT_EQ(b.SetLineCoding(c.dw, 2, 2, 7).handshake, Handshake::kAck) << std::hex << c.dw;
    const LineCodingRecord& r = b.chip.log().line_codings.back();
    EXPECT_EQ(r.dw_dte_rate, c.dw);
    EXPECT_EQ(r.effective_rate, c.rate) << std::hex << c.dw;
    EXPECT_EQ(b.chip.uart().format(), (LineFormat{c.rate, 7, Parity::kEven, StopBits::kTwo}));
  }
  // A code that decodes above the chip's maximum (384 MHz / 2^2 / 3) is refused.
  EXPECT_EQ(b.SetLineCoding(0x80000203).handshake, Handshake::kStall);
  // The generic decoding, away from the named codes: 384 MHz / 2^2 / 100.
  EXPECT_EQ(DecodeLineRate(0x80000264, 12'000'000), 960'000u);
}

// One accepted setting comes first, so that a refused request that changed the UART even partly
// would show against it.
TEST(LineCoding, RefusedValuesStallAndLeaveTheUartAsItWas) {
  ChipBench b(profiles::QP());  // a chip whose rate is capped at 115,200
  ASSERT_EQ(b.SetLineCoding(19200).handshake, Handshake::kAck);
  const LineFormat before = b.chip.uart().format();
  EXPECT_EQ(b.SetLineCoding(230400).handshake, Handshake::kStall);
  EXPECT_EQ(b.SetLineCoding(0x80010000).handshake, Handshake::kStall);  // undecodable code
  EXPECT_EQ(b.SetLineCoding(0x80000000).handshake, Handshake::kStall);  // divisor 0
  // These four spoil one field at a time: stop bits 3, parity 5, then 9 and 4 data bits.
  EXPECT_EQ(b.SetLineCoding(9600, 3).handshake, Handshake::kStall);
  EXPECT_EQ(b.SetLineCoding(9600, 0, 5).handshake, Handshake::kStall);
  EXPECT_EQ(b.SetLineCoding(9600, 0, 0, 9).handshake, Handshake::kStall);
  EXPECT_EQ(b.SetLineCoding(9600, 0, 0, 4).handshake, Handshake::kStall);
  // The bytes 0x80 0x25 are 0x2580 = 9600, a valid rate, so the length alone causes the stall; a
  // line coding has seven bytes.
  EXPECT_EQ(b.Request(0x21, 0x20, 0, 0, 0, {0x80, 0x25, 0, 0, 0, 0}).handshake,
            Handshake::kStall);  // six bytes
  EXPECT_EQ(b.chip.uart().format(), before);
  // Refused requests are not logged either: the one entry is the 19200 setting.
  EXPECT_EQ(b.chip.log().line_codings.size(), 1u);
  // The read-back is little-endian: 0x4B00 = 19200, then stop bits 0, parity 0 and 8 data bits.
  EXPECT_EQ(b.Request(0xA1, 0x21, 0, 0, 7).data, (std::vector<uint8_t>{0x00, 0x4B, 0, 0, 0, 0, 8}));
}

TEST(LineCoding, RateZeroStopsTheBitClock) {
  ChipBench b(profiles::QR());
  ASSERT_EQ(b.SetLineCoding(0).handshake, Handshake::kAck);
  EXPECT_EQ(b.chip.uart().format().baud, 0u);
  // The transmit FIFO still takes bytes at rate zero; they wait there and leave in order once a
  // rate is set.
  ASSERT_TRUE(b.BulkOut({1, 2, 3}));
  b.machine.RunFor(machine::Milliseconds(50));
  EXPECT_TRUE(b.chip.log().LineBytes(LineDirection::kTransmit).empty());
  ASSERT_EQ(b.SetLineCoding(115200).handshake, Handshake::kAck);
  // Three 10-bit characters at 115,200 bit/s need about 0.26 ms.
  b.machine.RunFor(machine::Milliseconds(1));
  EXPECT_EQ(b.chip.log().LineBytes(LineDirection::kTransmit), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(ClassRequests, ControlLinesBreakAndCommFeature) {
  ChipBench b(profiles::QR());
  ASSERT_EQ(b.SetControlLines(true, false).handshake, Handshake::kAck);
  // SetControlLines takes DTR then RTS, while ModemOutputs lists RTS then DTR, so the pair appears
  // swapped.
  EXPECT_EQ(b.chip.line().outputs(), (ModemOutputs{false, true}));
  ASSERT_EQ(b.SetControlLines(false, true).handshake, Handshake::kAck);
  EXPECT_EQ(b.chip.line().outputs(), (ModemOutputs{true, false}));
  // 0xFFFF holds the break until a request with value 0; other values are a length in
  // milliseconds.
  ASSERT_EQ(b.Request(0x21, 0x23, 0xFFFF, 0).handshake, Handshake::kAck);
  EXPECT_TRUE(b.chip.line().sending_break());
  ASSERT_EQ(b.Request(0x21, 0x23, 0, 0).handshake, Handshake::kAck);
  EXPECT_FALSE(b.chip.line().sending_break());
  ASSERT_EQ(b.Request(0x21, 0x23, 20, 0).handshake, Handshake::kAck);  // a 20 ms break
  b.machine.RunFor(machine::Milliseconds(19));
  EXPECT_TRUE(b.chip.line().sending_break());
  b.machine.RunFor(machine::Milliseconds(1));
  EXPECT_FALSE(b.chip.line().sending_break());
  // The comm feature request needs a known selector, here 1, and exactly the two-byte payload; the
  // next two lines break one condition each.
  EXPECT_EQ(b.Request(0x21, 0x02, 1, 0, 0, {0x01, 0x00}).handshake, Handshake::kAck);
  EXPECT_EQ(b.Request(0x21, 0x02, 1, 0, 0, {0x01}).handshake, Handshake::kStall);
  EXPECT_EQ(b.Request(0x21, 0x02, 7, 0, 0, {0x01, 0x00}).handshake, Handshake::kStall);
  EXPECT_EQ(b.Request(0x21, 0x22, 3, 1).handshake, Handshake::kStall);  // not the UART interface
}

}  // namespace
}  // namespace vx::hardware::test
