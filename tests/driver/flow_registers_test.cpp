// The chip's flow-control registers: the DCR values each handshake operation writes, by chip type
// and with the RS-485 settings, the holds they arm, the refusals that send nothing, and the XON
// and XOFF characters and threshold.
#include <functional>
#include <string>

#include "chip/chip.h"
#include "chip_port.h"
#include "hardware/faults.h"

namespace vx::driver::test {
namespace {

enum class Op { kCts, kDsr, kRts, kXonXoff };

// One call of a handshake operation. An empty write list with STATUS_SUCCESS means the driver
// skipped the operation, which the test tells apart from a refusal by the status alone. Repeated
// writes of one register are listed each time, since their number and order are compared too.
struct HandshakeCase {
  const char* name;
  int type;
  Op op;
  BOOLEAN on;
  uint8_t dcr0;  // in the chip before the call
  uint8_t dcr1;
  std::function<void(SERIAL_DEVICE_EXTENSION&)> state;  // flags in force before the call
  NTSTATUS status;
  std::vector<std::pair<int, int>> writes;  // DCR writes (register, value), in order
};

// Lets the table name an operation as data. The return after the switch is reached by no
// enumerator, and its status matches no case, so an operation added without a branch here fails
// its test.
NTSTATUS Switch(PSERIAL_DEVICE_EXTENSION port, Op op, BOOLEAN on) {
  switch (op) {
    case Op::kCts:
      return SerialUSB_SetHWCTS(port, on);
    case Op::kDsr:
      return SerialUSB_SetHWDSR(port, on);
    case Op::kRts:
      return SerialUSB_SetHWRTS(port, on);
    case Op::kXonXoff:
      return SerialUSB_SetXonXoffState(port, on);
  }
  return STATUS_UNSUCCESSFUL;
}

// These set a flag directly instead of calling the driver, so no request is sent and only the flag
// under test changes. None exists because calling an empty std::function would throw.
void None(SERIAL_DEVICE_EXTENSION&) {}
void DsrOn(SERIAL_DEVICE_EXTENSION& e) { e.HWDSREnabled = TRUE; }
void CtsOn(SERIAL_DEVICE_EXTENSION& e) { e.HWCTSEnabled = TRUE; }
void NewRs485(SERIAL_DEVICE_EXTENSION& e) { e.NewRs485 = TRUE; }
void OldRs485(SERIAL_DEVICE_EXTENSION& e) { e.OldRs485 = TRUE; }
void DcrRs485(SERIAL_DEVICE_EXTENSION& e) { e.DcrRs485Mode = TRUE; }
// With this value the XON/XOFF call succeeds but leaves the chip alone, as the case
// XonXoffWiredForRs485SendsNothing expects.
void Rs485Wiring(SERIAL_DEVICE_EXTENSION& e) { e.DCR0_Ext = 0x20; }

class Handshake : public ::testing::TestWithParam<HandshakeCase> {};

TEST_P(Handshake, WritesTheRegisterValues) {
  const HandshakeCase& c = GetParam();
  ChipPort s(c.type);
  ASSERT_NE(s.port, nullptr);
  // The expected values hold for one chip type only, so a port detected as another type stops the
  // test here.
  ASSERT_EQ(s.port->DriverType, c.type);
  // The presets go into the chip and not into DcrShadow. Results built on them, such as DCR1 0xF7
  // from 0xF0, therefore need the driver to start from what the chip holds.
  s.chip.uart().SetDcr(0, c.dcr0);
  s.chip.uart().SetDcr(1, c.dcr1);
  c.state(*s.port);
  // Marked after the presets and just before the call, so that the requests of the port's start
  // are not taken for the operation's own.
  s.Mark();
  EXPECT_EQ(Switch(s.port, c.op, c.on), c.status);
  EXPECT_EQ(s.DcrWrites(), c.writes);
  // This looks at all requests and not only DCR writes, so a refused call may not even read a
  // register.
  if (c.status != STATUS_SUCCESS || c.writes.empty()) {
    EXPECT_TRUE(s.Requests().empty()) << "a refusal or a skipped operation sends nothing";
    return;
  }
  // A register written twice is compared twice, each time with its final value, because the call
  // has already returned.
  for (const auto& [reg, value] : c.writes) {
    EXPECT_EQ(s.port->DcrShadow[reg], s.chip.Dcr(reg)) << "shadow of DCR" << reg;
  }
  // Every non-empty write list ends with DCR0, so its last value is what DCR0 must hold. A case
  // ending with a DCR1 write would need another check here.
  EXPECT_EQ(s.chip.Dcr(0), c.writes.back().second);
}

// CTS alone sets bit 6 of DCR0 (0x01 to 0x41), DSR alone sets bits 3 and 6 and clears bit 2 (0x3F
// to 0x7B), and both together give 0x69 from 0x01 with DCR1 at 7. RTS clears bit 4 and sets bit 5
// (0x11 to 0x21). XON/XOFF sets bits 6 and 7 (0x01 to 0xC1). Switching it off puts back a CTS or
// DSR handshake in the same single write. With an RS-485 flag the operation's own DCR1 writes
// still go out first, then the override ends with DCR0 at 0x31.
INSTANTIATE_TEST_SUITE_P(
    Table, Handshake,
    ::testing::Values(
        // CTS output handshake
        HandshakeCase{"CtsOnType4WithDsr",
                      4,
                      Op::kCts,
                      TRUE,
                      0x01,
                      0x00,
                      DsrOn,
                      STATUS_SUCCESS,
                      {{1, 0x07}, {0, 0x69}}},
        HandshakeCase{"CtsOnType8",
                      8,
                      Op::kCts,
                      TRUE,
                      0x01,
                      0x05,
                      None,
                      STATUS_SUCCESS,
                      {{1, 0x00}, {0, 0x41}}},
        HandshakeCase{
            "CtsOnType2", 2, Op::kCts, TRUE, 0x01, 0x00, None, STATUS_SUCCESS, {{0, 0x41}}},
        HandshakeCase{"CtsOnType10KeepsDcr1HighBits",
                      10,
                      Op::kCts,
                      TRUE,
                      0x81,
                      0xF0,
                      DsrOn,
                      STATUS_SUCCESS,
                      {{1, 0xF7}, {0, 0x69}}},
        HandshakeCase{
            "CtsOffType4", 4, Op::kCts, FALSE, 0xC5, 0x07, None, STATUS_SUCCESS, {{0, 0x05}}},
        // DSR output handshake
        HandshakeCase{"DsrOnType4",
                      4,
                      Op::kDsr,
                      TRUE,
                      0x3F,
                      0x00,
                      None,
                      STATUS_SUCCESS,
                      {{1, 0x00}, {1, 0x05}, {0, 0x7B}}},
        HandshakeCase{"DsrOnType6WithCts",
                      6,
                      Op::kDsr,
                      TRUE,
                      0x41,
                      0x00,
                      CtsOn,
                      STATUS_SUCCESS,
                      {{1, 0x00}, {1, 0x07}, {0, 0x69}}},
        HandshakeCase{"DsrOnType0",
                      0,
                      Op::kDsr,
                      TRUE,
                      0x01,
                      0x00,
                      None,
                      STATUS_SUCCESS,
                      {{1, 0x00}, {1, 0x05}, {0, 0x49}}},
        HandshakeCase{"DsrOffType4",
                      4,
                      Op::kDsr,
                      FALSE,
                      0x4D,
                      0x05,
                      None,
                      STATUS_SUCCESS,
                      {{1, 0x00}, {0, 0x41}}},
        HandshakeCase{
            "DsrRefusedType7", 7, Op::kDsr, TRUE, 0x01, 0x00, None, STATUS_NOT_SUPPORTED, {}},
        HandshakeCase{
            "DsrRefusedType2", 2, Op::kDsr, TRUE, 0x01, 0x00, None, STATUS_NOT_SUPPORTED, {}},
        HandshakeCase{
            "DsrRefusedType1", 1, Op::kDsr, FALSE, 0x01, 0x00, None, STATUS_NOT_SUPPORTED, {}},
        // RTS input handshake
        HandshakeCase{
            "RtsOnType2", 2, Op::kRts, TRUE, 0x11, 0x00, None, STATUS_SUCCESS, {{0, 0x21}}},
        HandshakeCase{"RtsOnType9WithDsr",
                      9,
                      Op::kRts,
                      TRUE,
                      0x01,
                      0x00,
                      DsrOn,
                      STATUS_SUCCESS,
                      {{1, 0x07}, {0, 0x21}}},
        HandshakeCase{
            "RtsOffType3", 3, Op::kRts, FALSE, 0x21, 0x00, None, STATUS_SUCCESS, {{0, 0x01}}},
        HandshakeCase{
            "RtsRefusedType1", 1, Op::kRts, TRUE, 0x01, 0x00, None, STATUS_NOT_SUPPORTED, {}},
        HandshakeCase{
            "RtsRefusedType0", 0, Op::kRts, FALSE, 0x01, 0x00, None, STATUS_NOT_SUPPORTED, {}},
        // XON/XOFF
        HandshakeCase{
            "XonXoffOnType2", 2, Op::kXonXoff, TRUE, 0x01, 0x00, None, STATUS_SUCCESS, {{0, 0xC1}}},
        HandshakeCase{"XonXoffOffReappliesCts",
                      4,
                      Op::kXonXoff,
                      FALSE,
                      0xC1,
                      0x00,
                      CtsOn,
                      STATUS_SUCCESS,
                      {{0, 0x41}}},
        HandshakeCase{"XonXoffOffReappliesDsr",
                      4,
                      Op::kXonXoff,
                      FALSE,
                      0xFD,
                      0x05,
                      DsrOn,
                      STATUS_SUCCESS,
                      {{0, 0x79}}},
        HandshakeCase{"XonXoffWiredForRs485SendsNothing",
                      6,
                      Op::kXonXoff,
                      TRUE,
                      0x01,
                      0x00,
                      Rs485Wiring,
                      STATUS_SUCCESS,
                      {}},
        HandshakeCase{"XonXoffRefusedType1",
                      1,
                      Op::kXonXoff,
                      TRUE,
                      0x01,
                      0x00,
                      None,
                      STATUS_NOT_SUPPORTED,
                      {}},
        // RS-485 settings override every handshake call
        HandshakeCase{"NewRs485CtsOn",
                      4,
                      Op::kCts,
                      TRUE,
                      0x01,
                      0x00,
                      NewRs485,
                      STATUS_SUCCESS,
                      {{1, 0x00}, {1, 0x00}, {0, 0x31}}},
        HandshakeCase{"NewRs485CtsOff",
                      2,
                      Op::kCts,
                      FALSE,
                      0x41,
                      0x05,
                      NewRs485,
                      STATUS_SUCCESS,
                      {{1, 0x00}, {0, 0x31}}},
        HandshakeCase{"NewRs485DsrOn",
                      4,
                      Op::kDsr,
                      TRUE,
                      0x01,
                      0x00,
                      NewRs485,
                      STATUS_SUCCESS,
                      {{1, 0x00}, {1, 0x05}, {1, 0x00}, {0, 0x31}}},
        HandshakeCase{"NewRs485RtsOn",
                      2,
                      Op::kRts,
                      TRUE,
                      0x01,
                      0x05,
                      NewRs485,
                      STATUS_SUCCESS,
                      {{1, 0x00}, {0, 0x31}}},
        HandshakeCase{"OldRs485RtsOff",
                      8,
                      Op::kRts,
                      FALSE,
                      0x21,
                      0x00,
                      OldRs485,
                      STATUS_SUCCESS,
                      {{1, 0x08}, {0, 0x31}}},
        HandshakeCase{"DcrRs485ModeCtsOn",
                      3,
                      Op::kCts,
                      TRUE,
                      0x01,
                      0x08,
                      DcrRs485,
                      STATUS_SUCCESS,
                      {{0, 0x31}}}),
    [](const ::testing::TestParamInfo<HandshakeCase>& info) {
      // The case name is used as it stands, so it must be unique and hold only letters, digits or
      // underscores.
      return std::string(info.param.name);
    });

// The table above checks the writes of single calls; this checks the end state for each operation,
// on and off, on one port.
TEST(Handshake, NewRs485LeavesTheChipInRs485Mode) {
  ChipPort s(4);
  ASSERT_NE(s.port, nullptr);
  s.port->NewRs485 = TRUE;
  for (auto op : {SerialUSB_SetHWCTS, SerialUSB_SetHWDSR, SerialUSB_SetHWRTS}) {
    for (BOOLEAN on : {TRUE, FALSE}) {
      // Both registers are put back before each call. Otherwise the 0x31 and 0x00 left by the
      // previous round would let a call that writes nothing pass.
      s.chip.uart().SetDcr(0, 0x01);
      s.chip.uart().SetDcr(1, 0x05);
      EXPECT_EQ(op(s.port, on), STATUS_SUCCESS);
      EXPECT_EQ(s.chip.Dcr(0), 0x31);
      EXPECT_EQ(s.chip.Dcr(1), 0x00);
    }
  }
}

// The hold is 0 when uart_state already allows output, otherwise the hold bit of the operation's
// own line.
struct HoldCase {
  Op op;
  USHORT uart_state;
  ULONG hold;  // the output hold after switching the handshake on
};

class OutputHold : public ::testing::TestWithParam<HoldCase> {};

// Switching a handshake on must hold output at once if its line is not raised, without waiting for
// a state change to arrive. Switching it off must drop that hold, or output would stay blocked by
// a line no longer watched.
TEST_P(OutputHold, HandshakeOnHoldsUntilTheLineAllowsAndOffReleases) {
  const HoldCase c = GetParam();
  ChipPort s(4);
  ASSERT_NE(s.port, nullptr);
  s.port->UARTState = c.uart_state;
  // An unrelated hold is set beforehand, so a driver that assigns TXHolding instead of changing
  // its one bit fails both checks below.
  s.port->TXHolding = SERIAL_TX_XOFF;
  const ULONG bit = c.op == Op::kCts ? SERIAL_TX_CTS : SERIAL_TX_DSR;
  ASSERT_EQ(Switch(s.port, c.op, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(s.port->TXHolding, SERIAL_TX_XOFF | c.hold);
  EXPECT_TRUE(c.op == Op::kCts ? s.port->HWCTSEnabled : s.port->HWDSREnabled);
  ASSERT_EQ(Switch(s.port, c.op, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(s.port->TXHolding & bit, 0u);
  EXPECT_EQ(s.port->TXHolding & SERIAL_TX_XOFF, SERIAL_TX_XOFF) << "other holds stay";
  EXPECT_FALSE(c.op == Op::kCts ? s.port->HWCTSEnabled : s.port->HWDSREnabled);
}

// State bit 0x0080 frees the CTS handshake and 0x0002 the DSR one. Each operation is also tried
// with the other's bit, where the hold must stay, so swapped bits are caught.
INSTANTIATE_TEST_SUITE_P(Lines, OutputHold,
                         ::testing::Values(HoldCase{Op::kCts, 0x0000, SERIAL_TX_CTS},
                                           HoldCase{Op::kCts, 0x0002, SERIAL_TX_CTS},
                                           HoldCase{Op::kCts, 0x0080, 0},
                                           HoldCase{Op::kDsr, 0x0000, SERIAL_TX_DSR},
                                           HoldCase{Op::kDsr, 0x0080, SERIAL_TX_DSR},
                                           HoldCase{Op::kDsr, 0x0002, 0}));

// A handshake call does not pass a failed write on to its caller: the status, the shadow and the
// enabled flag all read as if it had worked. Only ErrorTimes tells, and the shadow then differs
// from the chip (0x21 against 0x01).
TEST(Handshake, FailedRegisterWritesStillReportSuccessAndAreCounted) {
  ChipPort s(2);
  ASSERT_NE(s.port, nullptr);
  s.port->ErrorTimes = 0;
  // The fault matches only vendor writes with wValue 0, the DCR0 write of this call, whatever the
  // wIndex. That one stalled write accounts for the count of 1.
  s.chip.faults().Add(
      hardware::ControlFault{{0x40, 0x01, 0x0000, std::nullopt}, hardware::FaultAction::kStall});
  EXPECT_EQ(SerialUSB_SetHWRTS(s.port, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(s.port->DcrShadow[0], 0x21) << "the shadow keeps the value computed for the write";
  EXPECT_TRUE(s.port->HWRTSEnabled);
  EXPECT_EQ(s.port->ErrorTimes, 1u);
  EXPECT_EQ(s.chip.Dcr(0), 0x01) << "the chip did not take it";
}

// Unlike the handshake calls, these two return the failure of their request and leave ErrorTimes
// alone, so the caller's status is the only sign of it.
TEST(FlowCharacters, XonXoffSymbolAndThresholdAreSentUncounted) {
  ChipPort s(4);
  ASSERT_NE(s.port, nullptr);
  EXPECT_EQ(SerialUSB_SetXonXoffSymbol(s.port, 0x11, 0x13), STATUS_SUCCESS);
  EXPECT_EQ(SerialUSB_SetFlowThreshold(s.port, 2), STATUS_SUCCESS);
  auto requests = s.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].setup.bmRequestType, 0x40);
  // The register number stands in both bytes of wValue, 0x05 here and 0x0B for the threshold. In
  // wIndex the XON character 0x11 is the low byte and the XOFF character 0x13 the high byte,
  // giving 0x1311.
  EXPECT_EQ(requests[0].setup.wValue, 0x0505);
  EXPECT_EQ(requests[0].setup.wIndex, 0x1311);
  EXPECT_EQ(requests[1].setup.wValue, 0x0B0B);
  EXPECT_EQ(requests[1].setup.wIndex, 2);
  EXPECT_EQ(s.chip.Register(0x05), 0x1311);

  s.port->ErrorTimes = 0;
  // Leaving wValue open makes the fault match both calls, which write different registers.
  s.chip.faults().Add(hardware::ControlFault{
      {0x40, 0x01, std::nullopt, std::nullopt}, hardware::FaultAction::kStall, 0, 2});
  EXPECT_EQ(SerialUSB_SetXonXoffSymbol(s.port, 0x11, 0x13), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(SerialUSB_SetFlowThreshold(s.port, 0), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(s.port->ErrorTimes, 0u);
}

// Types 0 and 1 are refused before anything reaches the chip. Each type needs its own ChipPort, as
// the type is fixed when it is built.
TEST(FlowCharacters, RefusedBelowTypeTwo) {
  for (int type : {0, 1}) {
    ChipPort s(type);
    ASSERT_NE(s.port, nullptr);
    EXPECT_EQ(SerialUSB_SetXonXoffSymbol(s.port, 0x11, 0x13), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(SerialUSB_SetFlowThreshold(s.port, 2), STATUS_NOT_SUPPORTED);
    EXPECT_TRUE(s.Requests().empty());
  }
}

}  // namespace
}  // namespace vx::driver::test
