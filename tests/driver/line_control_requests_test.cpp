// The line-control requests as an application sees them: the format it asks for is taken whole
// or refused whole, read back as given, reported through WMI and sent to the chip.
#include <string>

#include "control_port.h"
#include "wdf/host.h"

namespace vx::driver::test {
namespace {

// MSSerial_CommInfo.
constexpr GUID kCommInfoGuid = {
    0xEDB16A62, 0xB16C, 0x11D1, {0xBD, 0x98, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0x2D}};

// Reads the port's format back through WMI, a second route besides the GET request. An answer of
// the wrong size fails the expectation, yet the copy is bounded by both sizes, and fields it does
// not reach stay zero.
SERIAL_WMI_COMM_DATA CommInfo(ControlPort& s) {
  std::vector<uint8_t> answer;
  EXPECT_EQ(wdf::QueryWmiInstance(s.port->DeviceObject, kCommInfoGuid, 64, &answer),
            STATUS_SUCCESS);
  SERIAL_WMI_COMM_DATA data{};
  EXPECT_EQ(answer.size(), sizeof(data));
  std::memcpy(&data, answer.data(), std::min(answer.size(), sizeof(data)));
  return data;
}

// One request and what must follow from it. Refused cases leave the fields after `accepted` out:
// they become zero and are not read, because the test returns before it reaches them.
struct FormatCase {
  const char* what;
  SERIAL_LINE_CONTROL request;  // StopBits, Parity, WordLength
  bool accepted;
  // Word length minus 5 in the low two bits, 0x04 for more than one stop bit, parity from 0x08 up:
  // 6 data bits, odd, 2 stop bits give 0x01 | 0x04 | 0x08 = 0x0D. 1.5 and 2 stop bits share 0x04,
  // so the word length has to tell them apart: 1.5 goes with 5 data bits only, 2 with the longer
  // ones.
  UCHAR line_control;  // without the break bit, which every case starts with
  // One bit set per data bit: 6 data bits give 0x3F.
  UCHAR data_mask;
  // Mark and space are numbered the other way round than for the chip: mark is 4 here and 3 there,
  // space 3 here and 4 there.
  ULONG wmi_parity;
  uint8_t chip_parity;  // bParityType the chip took
};

class LineControlRequest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(LineControlRequest, TakesTheFormatWholeOrNothing) {
  const FormatCase& c = GetParam();
  ControlPort s;
  ASSERT_NE(s.port, nullptr);
  // 8N1 with the break bit: the bit survives a new format.
  ASSERT_EQ(
      s.Set(IOCTL_SERIAL_SET_LINE_CONTROL, SERIAL_LINE_CONTROL{STOP_BIT_1, NO_PARITY, 8}).status,
      STATUS_SUCCESS);
  // Set directly in the port's field, after the request that establishes 8N1, so 0x03 becomes
  // 0x43.
  s.port->LineControl |= 0x40;
  const SERIAL_WMI_COMM_DATA before = CommInfo(s);
  // Counted after the set-up, whose own request may already have sent a line coding.
  const size_t codings = s.p.chip.log().line_codings.size();
  s.Mark();

  const Outcome o = s.Set(IOCTL_SERIAL_SET_LINE_CONTROL, c.request);
  const SERIAL_WMI_COMM_DATA wmi = CommInfo(s);
  const auto read = s.Get<SERIAL_LINE_CONTROL>(IOCTL_SERIAL_GET_LINE_CONTROL);
  if (!c.accepted) {
    EXPECT_EQ(o.status, STATUS_INVALID_PARAMETER);
    // Still 8N1 with the break bit: a refusal must not touch either.
    EXPECT_EQ(s.port->LineControl, 0x43);
    EXPECT_EQ(s.port->DataBitsMask, 0xFF);
    EXPECT_EQ(wmi.BitsPerByte, before.BitsPerByte);
    EXPECT_EQ(wmi.Parity, before.Parity);
    EXPECT_EQ(wmi.StopBits, before.StopBits);
    EXPECT_EQ(s.Requests(0x21, 0x20).size(), 0u) << "nothing sent to the chip";
    EXPECT_EQ(read.WordLength, 8);
    EXPECT_EQ(read.Parity, NO_PARITY);
    EXPECT_EQ(read.StopBits, STOP_BIT_1);
    return;
  }
  EXPECT_EQ(o.status, STATUS_SUCCESS);
  EXPECT_EQ(o.information, 0u);
  EXPECT_EQ(s.port->LineControl, c.line_control | 0x40);
  EXPECT_EQ(s.port->DataBitsMask, c.data_mask);
  // The stop bits keep the request's numbering everywhere: here, in WMI and in the chip's format
  // byte.
  EXPECT_EQ(read.StopBits, c.request.StopBits);
  EXPECT_EQ(read.Parity, c.request.Parity);
  EXPECT_EQ(read.WordLength, c.request.WordLength);
  EXPECT_EQ(wmi.BitsPerByte, c.request.WordLength);
  EXPECT_EQ(wmi.Parity, c.wmi_parity);
  EXPECT_EQ(wmi.StopBits, c.request.StopBits);
  // Exactly one more than before the request. The size is asserted because back() would otherwise
  // show an older coding.
  ASSERT_EQ(s.p.chip.log().line_codings.size(), codings + 1);
  const hardware::LineCodingRecord& taken = s.p.chip.log().line_codings.back();
  EXPECT_EQ(taken.data_bits, c.request.WordLength);
  EXPECT_EQ(taken.parity_type, c.chip_parity);
  EXPECT_EQ(taken.char_format, c.request.StopBits);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, LineControlRequest,
    ::testing::Values(
        FormatCase{
            "five_and_one_and_a_half", {STOP_BITS_1_5, NO_PARITY, 5}, true, 0x04, 0x1F, 0, 0},
        FormatCase{"five_and_two_refused", {STOP_BITS_2, NO_PARITY, 5}, false},
        FormatCase{"six_and_one_and_a_half_refused", {STOP_BITS_1_5, NO_PARITY, 6}, false},
        FormatCase{"six_odd_two", {STOP_BITS_2, ODD_PARITY, 6}, true, 0x0D, 0x3F, 1, 1},
        FormatCase{"seven_even", {STOP_BIT_1, EVEN_PARITY, 7}, true, 0x1A, 0x7F, 2, 2},
        FormatCase{"eight_mark", {STOP_BIT_1, MARK_PARITY, 8}, true, 0x2B, 0xFF, 4, 3},
        FormatCase{"seven_space_two", {STOP_BITS_2, SPACE_PARITY, 7}, true, 0x3E, 0x7F, 3, 4},
        FormatCase{"seven_none", {STOP_BIT_1, NO_PARITY, 7}, true, 0x02, 0x7F, 0, 0},
        FormatCase{"word_length_four_refused", {STOP_BIT_1, NO_PARITY, 4}, false},
        FormatCase{"word_length_nine_refused", {STOP_BIT_1, NO_PARITY, 9}, false},
        FormatCase{"parity_five_refused", {STOP_BIT_1, 5, 8}, false},
        FormatCase{"stop_bits_three_refused", {3, NO_PARITY, 8}, false}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.what); });

// Short buffers fail with the retrieval's status and change nothing.
TEST(LineControlRequests, ShortBuffersAreRefused) {
  ControlPort s;
  ASSERT_NE(s.port, nullptr);
  const UCHAR before = s.port->LineControl;
  // A valid format, so only the length can be the reason for the refusal.
  const SERIAL_LINE_CONTROL seven{STOP_BIT_1, EVEN_PARITY, 7};
  // Two of the structure's three bytes: the word length is cut off.
  EXPECT_EQ(s.Call(IOCTL_SERIAL_SET_LINE_CONTROL, &seven, 2).status, STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(s.port->LineControl, before);
  SERIAL_LINE_CONTROL out{0xEE, 0xEE, 0xEE};
  const Outcome o = s.Call(IOCTL_SERIAL_GET_LINE_CONTROL, nullptr, 0, &out, 2);
  EXPECT_EQ(o.status, STATUS_BUFFER_TOO_SMALL);
  // A refused read reports no bytes, not the two that would have fitted.
  EXPECT_EQ(o.information, 0u);
}

}  // namespace
}  // namespace vx::driver::test
