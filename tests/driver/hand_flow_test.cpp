// SerialSetupNewHandFlow as the chip sees it: the register values of every handshake setting,
// the three-way DTR and RTS decisions against the receive ring's fill, the XOFF character sent
// once for a ring above its limit, and transmit toggle.
#include <string>
#include <vector>

#include "chip/chip.h"
#include "chip_port.h"
#include "serial/serial.h"
#include "win32/windows.h"

namespace vx::driver::test {
namespace {

using machine::Milliseconds;

constexpr ULONG kDtrControl = SERIAL_DTR_CONTROL;
constexpr ULONG kRtsControl = SERIAL_RTS_CONTROL;

// The chip's registers after a hand flow applied to a closed port (every step runs), on chip type
// 4 with DCR0 0 and DCR1 0 beforehand.
struct RegisterCase {
  const char* what;
  ULONG control;
  ULONG flow;
  uint8_t dcr0;  // bits 2-7
  uint8_t dcr1;  // bits 0-2
  bool hw_cts;
  bool hw_dsr;
  bool hw_rts;
};

class HandFlowRegisters : public ::testing::TestWithParam<RegisterCase> {};

TEST_P(HandFlowRegisters, SetTheChipsFlowControl) {
  const RegisterCase& c = GetParam();
  ChipPort s(4);
  ASSERT_NE(s.port, nullptr);
  ASSERT_FALSE(s.port->DeviceIsOpened);
  s.port->DcrShadow[0] = 0;
  s.port->DcrShadow[1] = 0;
  SerialUSB_SetDCR(s.port, 0);
  SerialUSB_SetDCR(s.port, 1);
  SERIAL_HANDFLOW flow{c.control, c.flow, 100, 100};
  SerialSetupNewHandFlow(s.port, &flow);
  EXPECT_EQ(s.chip.Dcr(0) & 0xFC, c.dcr0) << c.what;
  EXPECT_EQ(s.chip.Dcr(1) & 0x07, c.dcr1) << c.what;
  EXPECT_EQ(s.port->HWCTSEnabled != FALSE, c.hw_cts) << c.what;
  EXPECT_EQ(s.port->HWDSREnabled != FALSE, c.hw_dsr) << c.what;
  EXPECT_EQ(s.port->HWRTSEnabled != FALSE, c.hw_rts) << c.what;
  EXPECT_EQ(s.port->HandFlow.ControlHandShake, c.control) << c.what;
  EXPECT_EQ(s.port->HandFlow.FlowReplace, c.flow) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HandFlowRegisters,
    ::testing::Values(
        RegisterCase{"cts", kDtrControl | SERIAL_CTS_HANDSHAKE, kRtsControl, 0x40, 0, true, false,
                     false},
        RegisterCase{"cts and dsr", kDtrControl | SERIAL_CTS_HANDSHAKE | SERIAL_DSR_HANDSHAKE,
                     kRtsControl, 0x48, 7, true, true, false},
        RegisterCase{"dsr", kDtrControl | SERIAL_DSR_HANDSHAKE, kRtsControl, 0x48, 5, false, true,
                     false},
        RegisterCase{"all off", kDtrControl, kRtsControl, 0x00, 0, false, false, false},
        RegisterCase{"rts handshake", kDtrControl, SERIAL_RTS_HANDSHAKE, 0x20, 0, false, false,
                     true},
        RegisterCase{"transmit toggle", kDtrControl, SERIAL_TRANSMIT_TOGGLE, 0x00, 0, false, false,
                     false},
        RegisterCase{"rts off", kDtrControl, 0, 0x00, 0, false, false, false},
        RegisterCase{"xon/xoff both ways", kDtrControl,
                     kRtsControl | SERIAL_AUTO_RECEIVE | SERIAL_AUTO_TRANSMIT, 0xC0, 0, false,
                     false, false},
        RegisterCase{"receive only: the transmit step decides", kDtrControl,
                     kRtsControl | SERIAL_AUTO_RECEIVE, 0x00, 0, false, false, false},
        RegisterCase{"transmit only", kDtrControl, kRtsControl | SERIAL_AUTO_TRANSMIT, 0xC0, 0,
                     false, false, false},
        RegisterCase{"xon/xoff off keeps cts", kDtrControl | SERIAL_CTS_HANDSHAKE,
                     kRtsControl | SERIAL_AUTO_RECEIVE, 0x40, 0, true, false, false}),
    [](const ::testing::TestParamInfo<RegisterCase>& info) {
      std::string name = info.param.what;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// An open port (a 4096-byte ring) whose DTR or RTS handshake is switched on: lowered with the
// input hold set while the ring is above its XOFF limit, raised while no hold is in force,
// released once the fill passed XonLimit, and left alone otherwise.
struct DecisionCase {
  const char* what;
  bool rts;  // else DTR
  ULONG chars;
  bool held;
  bool held_after;
  int line_after;  // 1 raised, 0 lowered, -1 no request
};

class HandshakeDecision : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(HandshakeDecision, FollowsTheRingsFill) {
  const DecisionCase& c = GetParam();
  ChipPort s(4);
  ASSERT_NE(s.port, nullptr);
  HANDLE handle =
      CreateFileA("COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  ASSERT_EQ(s.port->BufferSize, 4096u);
  const ULONG hold = c.rts ? SERIAL_RX_RTS : SERIAL_RX_DTR;
  s.port->CharsInInterruptBuffer = c.chars;
  s.port->RXHolding = c.held ? hold : 0;
  s.Mark();
  SERIAL_HANDFLOW flow{c.rts ? kDtrControl : ULONG{SERIAL_DTR_HANDSHAKE},
                       c.rts ? ULONG{SERIAL_RTS_HANDSHAKE} : kRtsControl, 2048, 512};
  SerialSetupNewHandFlow(s.port, &flow);
  EXPECT_EQ((s.port->RXHolding & hold) != 0, c.held_after) << c.what;
  std::vector<uint16_t> lines;
  for (const hardware::ControlRecord& r : s.Requests()) {
    if (r.setup.bmRequestType == 0x21 && r.setup.bRequest == 0x22) lines.push_back(r.setup.wValue);
  }
  const uint16_t bit = c.rts ? 0x02 : 0x01;
  if (c.line_after < 0) {
    EXPECT_TRUE(lines.empty()) << c.what;
  } else {
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_EQ((lines[0] & bit) != 0, c.line_after == 1) << c.what;
    EXPECT_EQ(lines[0] & ~bit & 0x03, 0x03 & ~bit) << c.what << ": the other line stays raised";
  }
  s.port->CharsInInterruptBuffer = 0;
  EXPECT_TRUE(CloseHandle(handle));
}

INSTANTIATE_TEST_SUITE_P(
    Fill, HandshakeDecision,
    ::testing::Values(DecisionCase{"dtr above the xoff limit", false, 3584, false, true, 0},
                      DecisionCase{"dtr with no hold", false, 100, false, false, 1},
                      DecisionCase{"dtr held, fill past xon limit", false, 3000, true, false, 1},
                      DecisionCase{"dtr held, fill below xon limit", false, 1000, true, true, -1},
                      DecisionCase{"rts above the xoff limit", true, 4000, false, true, 0},
                      DecisionCase{"rts with no hold", true, 3583, false, false, 1},
                      DecisionCase{"rts held, fill past xon limit", true, 2049, true, false, 1},
                      DecisionCase{"rts held, fill at xon limit", true, 2048, true, true, -1}),
    [](const ::testing::TestParamInfo<DecisionCase>& info) {
      std::string name = info.param.what;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// Receive XON/XOFF switched on while the ring is above its XOFF limit sends the XOFF character
// once and holds the input; switching it off again sends XON once.
TEST(HandFlowXoff, SentOnceForARingAboveItsLimit) {
  ChipPort s(4);
  ASSERT_NE(s.port, nullptr);
  HANDLE handle =
      CreateFileA("COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  s.port->CharsInInterruptBuffer = 3600;
  SERIAL_HANDFLOW on{kDtrControl, kRtsControl | SERIAL_AUTO_RECEIVE, 2048, 512};
  SerialSetupNewHandFlow(s.port, &on);
  SerialSetupNewHandFlow(s.port, &on);  // unchanged: nothing again
  s.bench.machine.RunFor(Milliseconds(20));
  EXPECT_EQ(s.chip.log().LineBytes(hardware::LineDirection::kTransmit),
            (std::vector<uint8_t>{0x13}));
  EXPECT_NE(s.port->RXHolding & SERIAL_RX_XOFF, 0u);
  SERIAL_HANDFLOW off{kDtrControl, kRtsControl, 2048, 512};
  SerialSetupNewHandFlow(s.port, &off);
  s.bench.machine.RunFor(Milliseconds(20));
  EXPECT_EQ(s.chip.log().LineBytes(hardware::LineDirection::kTransmit),
            (std::vector<uint8_t>{0x13, 0x11}));
  EXPECT_EQ(s.port->RXHolding & SERIAL_RX_XOFF, 0u);
  s.port->CharsInInterruptBuffer = 0;
  EXPECT_TRUE(CloseHandle(handle));
}

// Transmit toggle turns the RTS handshake off and keeps RTS raised while the transmitter holds
// characters; with the transmitter empty and nothing to send, a lowering attempt runs instead and
// lowers RTS at once.
TEST(HandFlowToggle, RaisesRtsOnlyWhileSomethingIsToBeSent) {
  for (const bool empty : {false, true}) {
    ChipPort s(4);
    ASSERT_NE(s.port, nullptr);
    HANDLE handle =
        CreateFileA("COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(s.port->TransmitterEmpty) << "the open's reset marks it empty";
    SERIAL_HANDFLOW rts{kDtrControl, SERIAL_RTS_HANDSHAKE, 2048, 512};
    SerialSetupNewHandFlow(s.port, &rts);
    ASSERT_TRUE(s.port->HWRTSEnabled);
    s.port->TransmitterEmpty = empty;
    s.Mark();
    SERIAL_HANDFLOW toggle{kDtrControl, SERIAL_TRANSMIT_TOGGLE, 2048, 512};
    SerialSetupNewHandFlow(s.port, &toggle);
    EXPECT_FALSE(s.port->HWRTSEnabled);
    EXPECT_EQ(s.chip.Dcr(0) & 0x30, 0);
    EXPECT_EQ(s.port->HandFlow.FlowReplace & SERIAL_RTS_MASK, SERIAL_TRANSMIT_TOGGLE);
    EXPECT_EQ(s.port->LowerRtsPending, 0);
    std::vector<uint16_t> lines;
    for (const hardware::ControlRecord& r : s.Requests()) {
      if (r.setup.bmRequestType == 0x21 && r.setup.bRequest == 0x22) {
        lines.push_back(r.setup.wValue);
      }
    }
    if (empty) {
      EXPECT_EQ(lines, (std::vector<uint16_t>{0x01}));
    } else {
      EXPECT_EQ(lines, (std::vector<uint16_t>{0x03}));
    }
    EXPECT_TRUE(CloseHandle(handle));
  }
}

// Break on and off: SEND_BREAK 0xFFFF then 0, with the break hold while it lasts.
TEST(HandFlowBreak, OnAndOffWithTheHold) {
  ChipPort s(4);
  ASSERT_NE(s.port, nullptr);
  SerialTurnOnBreak(s.port);
  EXPECT_NE(s.port->TXHolding & SERIAL_TX_BREAK, 0u);
  EXPECT_TRUE(s.chip.uart().sending_break());
  SerialTurnOffBreak(s.port);
  SerialTurnOffBreak(s.port);  // no break: nothing sent
  EXPECT_EQ(s.port->TXHolding & SERIAL_TX_BREAK, 0u);
  EXPECT_FALSE(s.chip.uart().sending_break());
  std::vector<uint16_t> breaks;
  for (const hardware::ControlRecord& r : s.Requests()) {
    if (r.setup.bmRequestType == 0x21 && r.setup.bRequest == 0x23) breaks.push_back(r.setup.wValue);
  }
  EXPECT_EQ(breaks, (std::vector<uint16_t>{0xFFFF, 0x0000}));
  EXPECT_EQ(s.port->LowerRtsPending, 0);
}

}  // namespace
}  // namespace vx::driver::test
