// SET_LINE_CODING: the character format built from LineControl as the chip decodes it, the rule
// that an unchanged line coding is sent once, and what a failed request leaves behind.
#include "chip/rate_tables.h"
#include "chip_port.h"
#include "hardware/faults.h"

namespace vx::driver::test {
namespace {

const hardware::ControlFault kStallLineCoding{{0x21, 0x20, std::nullopt, std::nullopt},
                                              hardware::FaultAction::kStall};

struct FormatCase {
  UCHAR line_control;
  uint8_t char_format;
  uint8_t parity_type;
  uint8_t data_bits;
};

class LineFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(LineFormat, ChipReceivesTheFormatOfLineControl) {
  const FormatCase c = GetParam();
  ChipPort s(4);
  ASSERT_NE(s.port, nullptr);
  s.port->LineControl = c.line_control;
  ASSERT_EQ(SerialUSB_SetBaud(s.port, 19200), STATUS_SUCCESS);
  EXPECT_TRUE(s.port->LineCodingSent);
  ASSERT_EQ(s.LineCodingRequests().size(), 1u);
  ASSERT_FALSE(s.chip.log().line_codings.empty());
  const hardware::LineCodingRecord& taken = s.chip.log().line_codings.back();
  EXPECT_EQ(taken.char_format, c.char_format);
  EXPECT_EQ(taken.parity_type, c.parity_type);
  EXPECT_EQ(taken.data_bits, c.data_bits);
  EXPECT_EQ(taken.effective_rate, 19200u);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, LineFormat,
    ::testing::Values(FormatCase{0x03, 0, 0, 8},   // 8N1
                      FormatCase{0x02, 0, 0, 7},   // 7N1
                      FormatCase{0x07, 2, 0, 8},   // 8N2
                      FormatCase{0x04, 1, 0, 5},   // 5 data bits with the extra stop: 1.5
                      FormatCase{0x0B, 0, 1, 8},   // odd
                      FormatCase{0x1A, 0, 2, 7},   // 7E1
                      FormatCase{0x2B, 0, 3, 8},   // mark
                      FormatCase{0x3F, 2, 4, 8},   // space, two stop bits
                      FormatCase{0x11, 0, 0, 6}),  // parity code 2 does not occur: none
    [](const ::testing::TestParamInfo<FormatCase>& info) {
      return "LineControl" + std::to_string(info.param.line_control);
    });

TEST(LineControl, UnchangedLineCodingIsSentOnce) {
  ChipPort s(2);
  ASSERT_NE(s.port, nullptr);
  EXPECT_EQ(SerialUSB_SetBaud(s.port, 9600), STATUS_SUCCESS);
  EXPECT_TRUE(s.port->LineCodingSent);
  EXPECT_EQ(SerialUSB_SetBaud(s.port, 9600), STATUS_SUCCESS);
  EXPECT_FALSE(s.port->LineCodingSent);
  EXPECT_EQ(SerialUSB_SetLineControl(s.port), STATUS_SUCCESS);
  EXPECT_FALSE(s.port->LineCodingSent);
  EXPECT_EQ(s.LineCodingRequests().size(), 1u);

  s.port->LineControl = 0x1B;  // even parity: the format changed, so it goes out
  EXPECT_EQ(SerialUSB_SetLineControl(s.port), STATUS_SUCCESS);
  EXPECT_TRUE(s.port->LineCodingSent);
  // 9,601 rounds to 9,600: the same line coding, nothing sent.
  EXPECT_EQ(SerialUSB_SetBaud(s.port, 9601), STATUS_SUCCESS);
  const auto sent = s.LineCodingRequests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].out_data, (std::vector<uint8_t>{0x80, 0x25, 0, 0, 0, 2, 8}));
}

TEST(LineControl, FailedLineCodingIsCountedAndSentAgain) {
  ChipPort s(2);
  ASSERT_NE(s.port, nullptr);
  ASSERT_EQ(SerialUSB_SetBaud(s.port, 9600), STATUS_SUCCESS);
  s.chip.faults().Add(kStallLineCoding);
  s.port->ErrorTimes = 0;

  EXPECT_EQ(SerialUSB_SetBaud(s.port, 57600), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(s.port->LineCodingSent);
  EXPECT_EQ(s.port->ErrorTimes, 1u) << "a failed SET_LINE_CODING is always counted";
  EXPECT_EQ(s.chip.log().line_codings.back().effective_rate, 9600u) << "the chip kept its rate";

  // The same settings again: the chip never took them, so they are sent.
  EXPECT_EQ(SerialUSB_SetBaud(s.port, 57600), STATUS_SUCCESS);
  EXPECT_EQ(s.chip.log().line_codings.back().effective_rate, 57600u);
  // And once taken, not a third time.
  EXPECT_EQ(SerialUSB_SetBaud(s.port, 57600), STATUS_SUCCESS);
  EXPECT_FALSE(s.port->LineCodingSent);
  EXPECT_EQ(s.LineCodingRequests().size(), 3u);
}

TEST(LineControl, FailureAfterwardsResendsEvenTheRateLastTaken) {
  // After a failed request nothing is known to be in force: going back to the rate the chip took
  // before still sends it.
  ChipPort s(2);
  ASSERT_NE(s.port, nullptr);
  ASSERT_EQ(SerialUSB_SetBaud(s.port, 9600), STATUS_SUCCESS);
  s.chip.faults().Add(kStallLineCoding);
  EXPECT_EQ(SerialUSB_SetBaud(s.port, 57600), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(SerialUSB_SetBaud(s.port, 9600), STATUS_SUCCESS);
  EXPECT_TRUE(s.port->LineCodingSent);
  EXPECT_EQ(s.LineCodingRequests().size(), 3u);
}

}  // namespace
}  // namespace vx::driver::test

namespace vx::driver::test {
namespace {

// An application that repeats settings the chip refuses sends them each time, but the refusal
// is counted once: the third identical SetCommState does not cycle the port. A different line
// coding refused afterwards is a new failure and counts.
TEST(LineControl, ARepeatedIdenticalRefusalIsCountedOnce) {
  ChipPort s(2);
  ASSERT_NE(s.port, nullptr);
  ASSERT_EQ(SerialUSB_SetBaud(s.port, 9600), STATUS_SUCCESS);
  hardware::ControlFault refuse = kStallLineCoding;
  refuse.times = hardware::kForever;
  s.chip.faults().Add(refuse);
  s.port->ErrorTimes = 0;
  const size_t sent = s.LineCodingRequests().size();
  const size_t nodes = s.bench.Nodes().size();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(SerialUSB_SetBaud(s.port, 57600), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(s.LineCodingRequests().size(), sent + 4) << "each attempt is sent";
  EXPECT_EQ(s.port->ErrorTimes, 1u);
  EXPECT_EQ(SerialUSB_SetBaud(s.port, 19200), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(s.port->ErrorTimes, 2u);
  EXPECT_EQ(SerialUSB_SetBaud(s.port, 57600), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(s.port->ErrorTimes, 3u) << "57600 again after 19200 is a new refusal";
  s.bench.Settle();
  EXPECT_GT(s.bench.Nodes().size(), nodes) << "the third counted failure still cycles the port";
}

}  // namespace
}  // namespace vx::driver::test
