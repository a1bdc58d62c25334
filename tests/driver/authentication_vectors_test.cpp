// Known-answer vectors of the authentication exchange as the driver runs it at start-up. The driver
// and the chip model share the exchange's routines, so a start-up passes whatever they compute;
// here the requests the chip received, its answers and the driver's expectations are fixed bytes
// (computed once and checked against a separate model of the algorithm).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "driver_bench.h"

namespace vx::driver::test {
namespace {

using Bytes = std::vector<uint8_t>;

struct WireRecord {
  uint8_t type;
  uint8_t request;
  uint16_t value;
  uint16_t length;
  Bytes out;  // data the driver sent
  Bytes in;   // data the chip returned
};

// A two-interface chip: the driver takes run value 0 (no pipe handle to take it from), so its run
// plan, and with it every byte of the exchange, is fixed.
hardware::ChipProfile TwoInterfaceAuthenticatingChip() {
  hardware::ChipProfile profile = hardware::profiles::LN();
  profile.interfaces.push_back(hardware::InterfaceDesc{});
  return profile;
}

// The encoded responses of run value 0: none yet, and the stage's answer.
const Bytes kNoAnswer1 = {0x3C, 0x7D, 0x63, 0xE2, 0x22, 0x51, 0x61, 0x8F};
const Bytes kNoAnswer2 = {0xBC, 0x59, 0xC4, 0xC3, 0x07, 0x44, 0x7B, 0x76};
const Bytes kAnswer1 = {0xD6, 0x13, 0x86, 0xB5, 0x05, 0x94, 0xE2, 0x9B};
const Bytes kAnswer2 = {0xF3, 0xBD, 0x47, 0x1C, 0xB7, 0x24, 0x3C, 0x4C};
const Bytes kDcr2 = {0x44, 0x00};  // the power-up value

// Run value 0 plans, for both stages, the challenge first and two extra response reads; DCR2 is
// read after response read 1 of stage 1 and after reads 0 and 2 of stage 2.
const std::vector<WireRecord> kExchange = {
    {0x21, 0x5A, 0x0102, 8, {0xE4, 0x61, 0xD2, 0x3A, 0x3F, 0xBD, 0xFE, 0x5C}, {}},
    {0xA1, 0x5B, 0x0001, 8, {}, kNoAnswer1},
    {0x21, 0x5A, 0x0101, 8, {0x06, 0xEE, 0x39, 0x3F, 0x4F, 0x24, 0xAF, 0xB7}, {}},
    {0xA1, 0x5B, 0x0001, 8, {}, kAnswer1},
    {0xC0, 0x01, 0x0082, 2, {}, kDcr2},
    {0xA1, 0x5B, 0x0001, 8, {}, kAnswer1},
    {0xA1, 0x5B, 0x0001, 8, {}, kAnswer1},
    {0x21, 0x5A, 0x0202, 8, {0x8F, 0x0D, 0x80, 0x0D, 0xEE, 0xE9, 0x1A, 0xD2}, {}},
    {0xA1, 0x5B, 0x0002, 8, {}, kNoAnswer2},
    {0xC0, 0x01, 0x0082, 2, {}, kDcr2},
    {0x21, 0x5A, 0x0201, 8, {0xCE, 0x17, 0x66, 0x13, 0x42, 0xA6, 0x9B, 0x7E}, {}},
    {0xA1, 0x5B, 0x0002, 8, {}, kAnswer2},
    {0xA1, 0x5B, 0x0002, 8, {}, kAnswer2},
    {0xC0, 0x01, 0x0082, 2, {}, kDcr2},
    {0xA1, 0x5B, 0x0002, 8, {}, kAnswer2},
};

bool IsExchange(const usb::SetupPacket& s) {
  return (s.bmRequestType == 0x21 && s.bRequest == 0x5A) ||
         (s.bmRequestType == 0xA1 && s.bRequest == 0x5B);
}

// The requests the chip received from the first exchange request to the last, all of them.
std::vector<WireRecord> ExchangeOnTheWire(hardware::Chip& chip) {
  const auto& controls = chip.log().controls;
  size_t first = controls.size(), last = 0;
  for (size_t i = 0; i < controls.size(); ++i) {
    if (!IsExchange(controls[i].setup)) continue;
    if (first == controls.size()) first = i;
    last = i;
  }
  std::vector<WireRecord> out;
  for (size_t i = first; i < controls.size() && i <= last; ++i) {
    const hardware::ControlRecord& r = controls[i];
    EXPECT_EQ(r.setup.wIndex, 0) << i;
    EXPECT_EQ(r.handshake, usb::Handshake::kAck) << i;
    out.push_back({r.setup.bmRequestType, r.setup.bRequest, r.setup.wValue, r.setup.wLength,
                   r.out_data, r.in_data});
  }
  return out;
}

void ExpectWire(const std::vector<WireRecord>& seen, const std::vector<WireRecord>& expected) {
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].type, expected[i].type) << i;
    EXPECT_EQ(seen[i].request, expected[i].request) << i;
    EXPECT_EQ(seen[i].value, expected[i].value) << i;
    EXPECT_EQ(seen[i].length, expected[i].length) << i;
    EXPECT_EQ(seen[i].out, expected[i].out) << i;
    EXPECT_EQ(seen[i].in, expected[i].in) << i;
  }
}

Bytes AnswerBytes(const UCHAR* answer) { return Bytes(answer, answer + 6); }

TEST(AuthenticationVectors, DriverSendsTheFixedBlocksAndExpectsTheFixedAnswers) {
  DriverBench bench;
  hardware::Chip& chip = bench.Plug(TwoInterfaceAuthenticatingChip());
  ASSERT_EQ(bench.LastNode().state, io::DeviceNodeState::kStarted);
  PSERIAL_DEVICE_EXTENSION port = bench.Port(u"\\Device\\VornelixSerial0");
  ASSERT_NE(port, nullptr);
  ASSERT_EQ(port->DeviceRunTimeValue, 0u);
  EXPECT_EQ(port->DriverType, DRIVER_TYPE_VX4810LN);
  ExpectWire(ExchangeOnTheWire(chip), kExchange);
  // What the driver computed for each stage, and the chip's answers it took from the responses:
  // stage 2 carries the chain of the two expected answers.
  EXPECT_EQ(AnswerBytes(port->AuthExpected[0]), (Bytes{0x4A, 0x15, 0x31, 0xB9, 0xBF, 0x53}));
  EXPECT_EQ(AnswerBytes(port->AuthExpected[1]), (Bytes{0xC4, 0xE1, 0x43, 0x6B, 0xEB, 0x8A}));
  EXPECT_EQ(AnswerBytes(port->AuthAnswer[0]), (Bytes{0x4A, 0x15, 0x31, 0xB9, 0xBF, 0x53}));
  EXPECT_EQ(AnswerBytes(port->AuthAnswer[1]), (Bytes{0xED, 0xA8, 0xCB, 0xA2, 0xF2, 0x09}));
}

}  // namespace
}  // namespace vx::driver::test
