// The standard serial control requests an application sends, as it and the chip see them: the
// refusals, the settings read back, DTR, RTS and break on the wire, the XOFF hold, the special
// characters, and the internal requests of the system's serial helpers.
#include <string>
#include <vector>

#include "control_port.h"
#include "serial/serial.h"

namespace vx::driver::test {
namespace {

using machine::Milliseconds;

constexpr ULONG kDtrControl = SERIAL_DTR_CONTROL;
constexpr ULONG kRtsControl = SERIAL_RTS_CONTROL;

SERIAL_HANDFLOW Flow(ULONG control, ULONG replace, LONG xon = 1024, LONG xoff = 1024) {
  return SERIAL_HANDFLOW{control, replace, xon, xoff};
}

bool SameTimeouts(const SERIAL_TIMEOUTS& a, const SERIAL_TIMEOUTS& b) {
  return a.ReadIntervalTimeout == b.ReadIntervalTimeout &&
         a.ReadTotalTimeoutMultiplier == b.ReadTotalTimeoutMultiplier &&
         a.ReadTotalTimeoutConstant == b.ReadTotalTimeoutConstant &&
         a.WriteTotalTimeoutMultiplier == b.WriteTotalTimeoutMultiplier &&
         a.WriteTotalTimeoutConstant == b.WriteTotalTimeoutConstant;
}

bool SameFlow(const SERIAL_HANDFLOW& a, const SERIAL_HANDFLOW& b) {
  return a.ControlHandShake == b.ControlHandShake && a.FlowReplace == b.FlowReplace &&
         a.XonLimit == b.XonLimit && a.XoffLimit == b.XoffLimit;
}

// Every standard code (and a vendor code) sent before any application opened the port is an
// invalid device request, and the chip hears nothing of it.
TEST(ControlRequests, EveryCodeBeforeTheOpenIsAnInvalidDeviceRequest) {
  DriverBench bench;
  hardware::Chip& chip = bench.Plug(hardware::profiles::QR());
  PSERIAL_DEVICE_EXTENSION port = bench.Port(u"\\Device\\VornelixSerial0");
  ASSERT_NE(port, nullptr);
  ASSERT_FALSE(port->DeviceIsOpened);
  // The first request wakes the idle device, which restores the chip's settings; what follows
  // reaches the chip only if the driver sends it.
  uint8_t first[4] = {};
  EXPECT_EQ(
      SendToStack(port, IRP_MJ_DEVICE_CONTROL, IOCTL_SERIAL_GET_MODEMSTATUS, first, 0, 4).status,
      STATUS_INVALID_DEVICE_REQUEST);
  const size_t requests = chip.log().controls.size();
  std::vector<ULONG> codes;
  for (ULONG code = IOCTL_SERIAL_SET_BAUD_RATE; code <= IOCTL_SERIAL_SET_FIFO_CONTROL; code += 4) {
    codes.push_back(code);
  }
  codes.push_back(0x222000);
  for (const ULONG code : codes) {
    uint8_t buffer[64] = {1, 0, 0, 0};
    const Outcome o =
        SendToStack(port, IRP_MJ_DEVICE_CONTROL, code, buffer, sizeof(buffer), sizeof(buffer));
    EXPECT_EQ(o.status, STATUS_INVALID_DEVICE_REQUEST) << std::hex << code;
    EXPECT_EQ(o.information, 0u) << std::hex << code;
  }
  EXPECT_EQ(chip.log().controls.size(), requests);
}

// The modem programs' time-outs {MAXULONG, x, y, 4, 4000} return reads at once on type 4 and
// later; earlier chips and other write time-outs keep what was asked. Reads that never return
// are refused.
TEST(ControlRequests, TimeoutsOfModemProgramsReturnReadsAtOnceOnLaterChips) {
  struct Case {
    const char* what;
    int chip_type;
    SERIAL_TIMEOUTS asked;
    NTSTATUS status;
    SERIAL_TIMEOUTS stored;
  };
  const SERIAL_TIMEOUTS kBefore{5, 6, 7, 8, 9};
  const Case cases[] = {
      {"modem, type 4", 4, {MAXULONG, 10, 100, 4, 4000}, STATUS_SUCCESS, {MAXULONG, 0, 0, 4, 4000}},
      {"modem, type 14",
       14,
       {MAXULONG, 10, 100, 4, 4000},
       STATUS_SUCCESS,
       {MAXULONG, 0, 0, 4, 4000}},
      {"modem, type 2",
       2,
       {MAXULONG, 10, 100, 4, 4000},
       STATUS_SUCCESS,
       {MAXULONG, 10, 100, 4, 4000}},
      {"other write constant",
       4,
       {MAXULONG, 10, 100, 4, 3999},
       STATUS_SUCCESS,
       {MAXULONG, 10, 100, 4, 3999}},
      {"other write multiplier",
       4,
       {MAXULONG, 10, 100, 5, 4000},
       STATUS_SUCCESS,
       {MAXULONG, 10, 100, 5, 4000}},
      {"other interval", 4, {1000, 10, 100, 4, 4000}, STATUS_SUCCESS, {1000, 10, 100, 4, 4000}},
      {"never returning reads",
       4,
       {MAXULONG, MAXULONG, MAXULONG, 0, 0},
       STATUS_INVALID_PARAMETER,
       kBefore},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ControlPort s(*hardware::profiles::ForChipType(c.chip_type), 0, Windows7());
    ASSERT_NE(s.port, nullptr);
    ASSERT_EQ(s.port->DriverType, c.chip_type);
    ASSERT_EQ(s.Set(IOCTL_SERIAL_SET_TIMEOUTS, kBefore).status, STATUS_SUCCESS);
    EXPECT_EQ(s.Set(IOCTL_SERIAL_SET_TIMEOUTS, c.asked).status, c.status);
    EXPECT_TRUE(SameTimeouts(s.Get<SERIAL_TIMEOUTS>(IOCTL_SERIAL_GET_TIMEOUTS), c.stored));
  }
}

// The XON and XOFF limits may reach the ring's size but not pass it; a DTR field of 3 and
// negative limits are refused. A refused hand flow leaves the one in force.
TEST(ControlRequests, HandFlowLimitsReachTheRingSizeButNotBeyond) {
  ControlPort s;
  ASSERT_NE(s.port, nullptr);
  ASSERT_EQ(s.port->BufferSize, 4096u);
  struct Case {
    SERIAL_HANDFLOW flow;
    NTSTATUS status;
  };
  const Case cases[] = {
      {Flow(kDtrControl, kRtsControl, 100, 4096), STATUS_SUCCESS},
      {Flow(kDtrControl, kRtsControl, 100, 4097), STATUS_INVALID_PARAMETER},
      {Flow(kDtrControl, kRtsControl, 4096, 100), STATUS_SUCCESS},
      {Flow(kDtrControl, kRtsControl, 4097, 100), STATUS_INVALID_PARAMETER},
      {Flow(kDtrControl, kRtsControl, -1, 100), STATUS_INVALID_PARAMETER},
      {Flow(kDtrControl, kRtsControl, 100, -1), STATUS_INVALID_PARAMETER},
      {Flow(SERIAL_DTR_MASK, kRtsControl, 100, 100), STATUS_INVALID_PARAMETER},
  };
  SERIAL_HANDFLOW inForce = s.Get<SERIAL_HANDFLOW>(IOCTL_SERIAL_GET_HANDFLOW);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flow.XonLimit << "/" << c.flow.XoffLimit);
    EXPECT_EQ(s.Set(IOCTL_SERIAL_SET_HANDFLOW, c.flow).status, c.status);
    if (c.status == STATUS_SUCCESS) inForce = c.flow;
    EXPECT_TRUE(SameFlow(s.Get<SERIAL_HANDFLOW>(IOCTL_SERIAL_GET_HANDFLOW), inForce));
  }
}

// DTR cannot be set or cleared while the DTR handshake drives it, nor RTS while its handshake or
// transmit toggle does; the chip is then sent nothing.
TEST(ControlRequests, DtrAndRtsAreRefusedWhileTheirHandshakeDrivesThem) {
  struct Case {
    const char* what;
    ULONG control;
    ULONG replace;
    NTSTATUS dtr;
    NTSTATUS rts;
  };
  const Case cases[] = {
      {"control", kDtrControl, kRtsControl, STATUS_SUCCESS, STATUS_SUCCESS},
      {"dtr handshake", SERIAL_DTR_HANDSHAKE, kRtsControl, STATUS_INVALID_PARAMETER,
       STATUS_SUCCESS},
      {"rts handshake", kDtrControl, SERIAL_RTS_HANDSHAKE, STATUS_SUCCESS,
       STATUS_INVALID_PARAMETER},
      {"transmit toggle", kDtrControl, SERIAL_TRANSMIT_TOGGLE, STATUS_SUCCESS,
       STATUS_INVALID_PARAMETER},
      {"lines off", 0, 0, STATUS_SUCCESS, STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ControlPort s;
    ASSERT_NE(s.port, nullptr);
    ASSERT_EQ(s.Set(IOCTL_SERIAL_SET_HANDFLOW, Flow(c.control, c.replace)).status, STATUS_SUCCESS);
    s.m().RunFor(Milliseconds(5));
    for (const ULONG code : {IOCTL_SERIAL_SET_DTR, IOCTL_SERIAL_CLR_DTR}) {
      s.Mark();
      EXPECT_EQ(s.Call(code).status, c.dtr);
      s.m().RunFor(Milliseconds(5));
      EXPECT_EQ(s.LineStates().size(), c.dtr == STATUS_SUCCESS ? 1u : 0u);
    }
    for (const ULONG code : {IOCTL_SERIAL_SET_RTS, IOCTL_SERIAL_CLR_RTS}) {
      s.Mark();
      EXPECT_EQ(s.Call(code).status, c.rts);
      s.m().RunFor(Milliseconds(5));
      EXPECT_EQ(s.LineStates().size(), c.rts == STATUS_SUCCESS ? 1u : 0u);
    }
  }
}

// Each DTR and RTS request sends SET_CONTROL_LINE_STATE to the UART interface with both lines'
// new levels; GET_DTRRTS and GET_MODEM_CONTROL report what the chip took. Type 4 sends under the
// port lock (asynchronously), type 2 waits for the chip.
class DtrRtsOnTheWire : public ::testing::TestWithParam<int> {};

TEST_P(DtrRtsOnTheWire, SendsBothLinesLevels) {
  ControlPort s(*hardware::profiles::ForChipType(GetParam()), 0, Windows7());
  ASSERT_NE(s.port, nullptr);
  ASSERT_EQ(s.Get<ULONG>(IOCTL_SERIAL_GET_DTRRTS), SERIAL_DTR_STATE | SERIAL_RTS_STATE);
  struct Step {
    ULONG code;
    uint16_t sent;
  };
  const Step steps[] = {{IOCTL_SERIAL_CLR_DTR, 0x02},
                        {IOCTL_SERIAL_CLR_RTS, 0x00},
                        {IOCTL_SERIAL_SET_RTS, 0x02},
                        {IOCTL_SERIAL_SET_DTR, 0x03}};
  std::vector<uint16_t> expected;
  for (const Step& step : steps) {
    EXPECT_EQ(s.Call(step.code).status, STATUS_SUCCESS);
    s.m().RunFor(Milliseconds(5));
    expected.push_back(step.sent);
    EXPECT_EQ(s.Get<ULONG>(IOCTL_SERIAL_GET_DTRRTS), step.sent);
    EXPECT_EQ(s.Get<ULONG>(IOCTL_SERIAL_GET_MODEM_CONTROL), step.sent);
    const hardware::ModemOutputs lines = s.p.chip.uart().outputs();
    EXPECT_EQ(lines.dtr, (step.sent & 1) != 0);
    EXPECT_EQ(lines.rts, (step.sent & 2) != 0);
  }
  EXPECT_EQ(s.LineStates(), expected);
  for (const usb::SetupPacket& setup : s.Requests(0x21, 0x22)) {
    EXPECT_EQ(setup.wIndex, s.port->UART_Interface_wIndex);
    EXPECT_EQ(setup.wLength, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(ChipTypes, DtrRtsOnTheWire, ::testing::Values(2, 4));

// SET_MODEM_CONTROL takes the low byte as the new control byte and drives DTR, then RTS, from
// its two low bits.
TEST(ControlRequests, SetModemControlDrivesDtrThenRts) {
  struct Case {
    ULONG value;
    std::vector<uint16_t> sent;
    ULONG dtr_rts;
  };
  const Case cases[] = {
      {0x01, {0x01, 0x01}, SERIAL_DTR_STATE},
      {0x02, {0x02, 0x02}, SERIAL_RTS_STATE},
      {0x100, {0x00, 0x00}, 0},
      {0x03, {0x03, 0x03}, SERIAL_DTR_STATE | SERIAL_RTS_STATE},
  };
  ControlPort s;
  ASSERT_NE(s.port, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    s.Mark();
    EXPECT_EQ(s.Set(IOCTL_SERIAL_SET_MODEM_CONTROL, c.value).status, STATUS_SUCCESS);
    EXPECT_EQ(s.LineStates(), c.sent);
    EXPECT_EQ(s.Get<ULONG>(IOCTL_SERIAL_GET_DTRRTS), c.dtr_rts);
    EXPECT_EQ(s.Get<ULONG>(IOCTL_SERIAL_GET_MODEM_CONTROL), c.dtr_rts);
  }
  const Outcome shortInput = s.Call(IOCTL_SERIAL_SET_MODEM_CONTROL, "\x01", 1);
  EXPECT_EQ(shortInput.status, STATUS_BUFFER_TOO_SMALL);
}

// Break on sends SEND_BREAK 0xFFFF and holds the output; break off sends 0 and releases it; a
// second break off sends nothing.
TEST(ControlRequests, BreakOnAndOffOnTheWire) {
  ControlPort s;
  ASSERT_NE(s.port, nullptr);
  EXPECT_EQ(s.Call(IOCTL_SERIAL_SET_BREAK_ON).status, STATUS_SUCCESS);
  EXPECT_TRUE(s.p.chip.uart().sending_break());
  EXPECT_EQ(s.Get<SERIAL_STATUS>(IOCTL_SERIAL_GET_COMMSTATUS).HoldReasons,
            SERIAL_TX_WAITING_ON_BREAK);
  EXPECT_EQ(s.Call(IOCTL_SERIAL_SET_BREAK_OFF).status, STATUS_SUCCESS);
  EXPECT_FALSE(s.p.chip.uart().sending_break());
  EXPECT_EQ(s.Get<SERIAL_STATUS>(IOCTL_SERIAL_GET_COMMSTATUS).HoldReasons, 0u);
  EXPECT_EQ(s.Call(IOCTL_SERIAL_SET_BREAK_OFF).status, STATUS_SUCCESS);
  EXPECT_EQ(s.Breaks(), (std::vector<uint16_t>{0xFFFF, 0x0000}));
  for (const usb::SetupPacket& setup : s.Requests(0x21, 0x23)) {
    EXPECT_EQ(setup.wIndex, s.port->UART_Interface_wIndex);
  }
  EXPECT_EQ(s.port->LowerRtsPending, 0);
}

// SET_XOFF holds the output as a received XOFF would: a write waits, counted in the output
// queue, and nothing reaches the line; SET_XON sends it at once, with no UART state needed.
TEST(ControlRequests, XoffHoldKeepsWritesUntilXon) {
  ControlPort s;
  ASSERT_NE(s.port, nullptr);
  EXPECT_EQ(s.Call(IOCTL_SERIAL_SET_XOFF).status, STATUS_SUCCESS);
  EXPECT_EQ(s.Get<SERIAL_STATUS>(IOCTL_SERIAL_GET_COMMSTATUS).HoldReasons,
            SERIAL_TX_WAITING_FOR_XON);
  auto write = std::make_unique<PendingIo>(s.m(), s.handle);
  write->Write("hello");
  EXPECT_FALSE(write->Wait(50));
  EXPECT_TRUE(s.p.peer->ReceivedBytes().empty());
  EXPECT_EQ(s.Get<SERIAL_STATUS>(IOCTL_SERIAL_GET_COMMSTATUS).AmountInOutQueue, 5u);

  EXPECT_EQ(s.Call(IOCTL_SERIAL_SET_XON).status, STATUS_SUCCESS);
  ASSERT_TRUE(write->Wait(50));
  EXPECT_EQ(write->status, STATUS_SUCCESS);
  EXPECT_EQ(write->information, 5u);
  s.m().RunFor(Milliseconds(100));
  EXPECT_EQ(s.p.peer->ReceivedBytes(), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(s.Get<SERIAL_STATUS>(IOCTL_SERIAL_GET_COMMSTATUS).HoldReasons, 0u);
}

// SET_XON also ends a hold the far end's XOFF started (on an early chip, which leaves XON and
// XOFF to the driver).
TEST(ControlRequests, XonReleasesAnXoffTheFarEndSent) {
  ControlPort s(hardware::profiles::Type1Legacy(), 0, Windows7());
  ASSERT_NE(s.port, nullptr);
  ASSERT_EQ(s.Set(IOCTL_SERIAL_SET_HANDFLOW, Flow(kDtrControl, kRtsControl | SERIAL_AUTO_TRANSMIT))
                .status,
            STATUS_SUCCESS);
  s.p.peer->Send(std::vector<uint8_t>{0x13});
  s.m().RunFor(Milliseconds(50));
  ASSERT_EQ(s.Get<SERIAL_STATUS>(IOCTL_SERIAL_GET_COMMSTATUS).HoldReasons,
            SERIAL_TX_WAITING_FOR_XON);
  auto write = std::make_unique<PendingIo>(s.m(), s.handle);
  write->Write("abc");
  EXPECT_FALSE(write->Wait(50));
  EXPECT_EQ(s.Call(IOCTL_SERIAL_SET_XON).status, STATUS_SUCCESS);
  ASSERT_TRUE(write->Wait(50));
  EXPECT_EQ(write->status, STATUS_SUCCESS);
  EXPECT_EQ(write->information, 3u);
}

// In transmit-toggle mode the XOFF hold queues one lower-RTS attempt, counted once while it is
// queued; otherwise none.
TEST(ControlRequests, XoffHoldInTransmitToggleQueuesOneLowerRtsAttempt) {
  ControlPort s;
  ASSERT_NE(s.port, nullptr);
  SerialSetXoffHold(s.port);
  EXPECT_EQ(s.port->LowerRtsPending, 0);
  SerialClearXoffHold(s.port);
  ASSERT_EQ(s.Set(IOCTL_SERIAL_SET_HANDFLOW, Flow(kDtrControl, SERIAL_TRANSMIT_TOGGLE)).status,
            STATUS_SUCCESS);
  s.m().RunFor(Milliseconds(20));
  ASSERT_EQ(s.port->LowerRtsPending, 0);
  SerialSetXoffHold(s.port);
  EXPECT_EQ(s.port->LowerRtsPending, 1);
  SerialSetXoffHold(s.port);
  EXPECT_EQ(s.port->LowerRtsPending, 1) << "still queued: not counted again";
  EXPECT_NE(s.port->TXHolding & SERIAL_TX_XOFF, 0u);
  // The attempt is withdrawn before it runs, so the close does not wait for it.
  ASSERT_TRUE(WdfDpcCancel(s.port->StartTimerLowerRTSDpc, FALSE));
  InterlockedDecrement(&s.port->LowerRtsPending);
}

// The special characters are read back as set and the flow characters go to the chip; the
// line-status escape never equals a flow character, whichever of the two is set first, and is
// refused while errors are replaced by the error character.
TEST(ControlRequests, CharsAndTheLineStatusEscape) {
  ControlPort s;
  ASSERT_NE(s.port, nullptr);
  const SERIAL_CHARS chars{1, 2, 3, 4, 0x21, 0x23};
  EXPECT_EQ(s.Set(IOCTL_SERIAL_SET_CHARS, chars).status, STATUS_SUCCESS);
  s.m().RunFor(Milliseconds(5));
  const auto read = s.Get<SERIAL_CHARS>(IOCTL_SERIAL_GET_CHARS);
  EXPECT_EQ(std::memcmp(&read, &chars, sizeof(chars)), 0);
  const std::vector<usb::SetupPacket> symbols = s.Requests(0x40, 0x01);
  ASSERT_EQ(symbols.size(), 1u);
  EXPECT_EQ(symbols[0].wValue, 0x0505);
  EXPECT_EQ(symbols[0].wIndex, 0x2321);
  EXPECT_EQ(s.port->WmiCommData.XonCharacter, 0x21u);
  EXPECT_EQ(s.port->WmiCommData.XoffCharacter, 0x23u);

  EXPECT_EQ(s.Set(IOCTL_SERIAL_LSRMST_INSERT, UCHAR{0x21}).status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(s.Set(IOCTL_SERIAL_LSRMST_INSERT, UCHAR{0x23}).status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(s.Set(IOCTL_SERIAL_LSRMST_INSERT, UCHAR{0x30}).status, STATUS_SUCCESS);
  EXPECT_EQ(s.port->LsrMstEscape, 0x30);
  s.Mark();
  EXPECT_EQ(s.Set(IOCTL_SERIAL_SET_CHARS, SERIAL_CHARS{1, 2, 3, 4, 0x11, 0x30}).status,
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(s.Set(IOCTL_SERIAL_SET_CHARS, SERIAL_CHARS{1, 2, 3, 4, 0x30, 0x13}).status,
            STATUS_INVALID_PARAMETER);
  s.m().RunFor(Milliseconds(5));
  EXPECT_EQ(s.RequestsSinceMark(), 0u);
  const auto kept = s.Get<SERIAL_CHARS>(IOCTL_SERIAL_GET_CHARS);
  EXPECT_EQ(std::memcmp(&kept, &chars, sizeof(chars)), 0);
  EXPECT_EQ(s.port->WmiCommData.XonCharacter, 0x21u);

  // The escape off, errors replaced, and a new escape refused (0 still accepted).
  EXPECT_EQ(s.Set(IOCTL_SERIAL_LSRMST_INSERT, UCHAR{0}).status, STATUS_SUCCESS);
  ASSERT_EQ(
      s.Set(IOCTL_SERIAL_SET_HANDFLOW, Flow(kDtrControl, kRtsControl | SERIAL_ERROR_CHAR)).status,
      STATUS_SUCCESS);
  EXPECT_EQ(s.Set(IOCTL_SERIAL_LSRMST_INSERT, UCHAR{0x31}).status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(s.Set(IOCTL_SERIAL_LSRMST_INSERT, UCHAR{0}).status, STATUS_SUCCESS);
  EXPECT_EQ(s.port->LsrMstEscape, 0);
}

// Requests with nothing to do succeed and send nothing; the configuration size is 0; the
// COMMCONFIG pair and unknown codes are refused.
TEST(ControlRequests, RequestsWithNothingToDo) {
  ControlPort s;
  ASSERT_NE(s.port, nullptr);
  EXPECT_EQ(s.Call(IOCTL_SERIAL_RESET_DEVICE).status, STATUS_SUCCESS);
  EXPECT_EQ(s.Set(IOCTL_SERIAL_SET_FIFO_CONTROL, ULONG{SERIAL_IOC_FCR_FIFO_ENABLE}).status,
            STATUS_SUCCESS);
  EXPECT_EQ(s.Call(IOCTL_SERIAL_SET_FIFO_CONTROL, "\x01", 1).status, STATUS_BUFFER_TOO_SMALL);
  ULONG size = 99;
  const Outcome config = s.Call(IOCTL_SERIAL_CONFIG_SIZE, nullptr, 0, &size, sizeof(size));
  EXPECT_EQ(config.status, STATUS_SUCCESS);
  EXPECT_EQ(config.information, 4u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(s.Call(IOCTL_SERIAL_CONFIG_SIZE, nullptr, 0, &size, 3).status, STATUS_BUFFER_TOO_SMALL);
  uint8_t buffer[64] = {};
  EXPECT_EQ(s.Call(IOCTL_SERIAL_GET_COMMCONFIG, nullptr, 0, buffer, sizeof(buffer)).status,
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(s.Call(IOCTL_SERIAL_SET_COMMCONFIG, buffer, sizeof(buffer)).status,
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(s.Call(IOCTL_SERIAL_SET_INTERVAL_TIMER_RESOLUTION, buffer, 4).status,
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(s.RequestsSinceMark(), 0u);
}

// The basic-settings request returns the time-outs, hand flow and FIFO settings in force and
// runs the port without time-outs or flow control; restoring puts them back.
TEST(InternalControlRequests, BasicSettingsAndRestore) {
  ControlPort s;
  ASSERT_NE(s.port, nullptr);
  const SERIAL_TIMEOUTS timeouts{10, 20, 30, 40, 50};
  const SERIAL_HANDFLOW flow = Flow(kDtrControl | SERIAL_CTS_HANDSHAKE, kRtsControl, 100, 200);
  ASSERT_EQ(s.Set(IOCTL_SERIAL_SET_TIMEOUTS, timeouts).status, STATUS_SUCCESS);
  ASSERT_EQ(s.Set(IOCTL_SERIAL_SET_HANDFLOW, flow).status, STATUS_SUCCESS);
  ASSERT_TRUE(s.port->HWCTSEnabled);

  SERIAL_BASIC_SETTINGS taken{};
  std::memset(&taken, 0xEE, sizeof(taken));
  Outcome o = SendToStack(s.port, IRP_MJ_INTERNAL_DEVICE_CONTROL,
                          IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS, &taken, 0, sizeof(taken) - 1);
  EXPECT_EQ(o.status, STATUS_BUFFER_TOO_SMALL);
  EXPECT_TRUE(SameTimeouts(s.Get<SERIAL_TIMEOUTS>(IOCTL_SERIAL_GET_TIMEOUTS), timeouts));

  o = SendToStack(s.port, IRP_MJ_INTERNAL_DEVICE_CONTROL, IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS,
                  &taken, 0, sizeof(taken));
  EXPECT_EQ(o.status, STATUS_SUCCESS);
  EXPECT_EQ(o.information, sizeof(SERIAL_BASIC_SETTINGS));
  EXPECT_TRUE(SameTimeouts(taken.Timeouts, timeouts));
  EXPECT_TRUE(SameFlow(taken.HandFlow, flow));
  EXPECT_EQ(taken.RxFifo, s.port->RxFifo);
  EXPECT_EQ(taken.TxFifo, s.port->TxFifo);
  EXPECT_TRUE(SameTimeouts(s.Get<SERIAL_TIMEOUTS>(IOCTL_SERIAL_GET_TIMEOUTS), SERIAL_TIMEOUTS{}));
  EXPECT_TRUE(SameFlow(s.Get<SERIAL_HANDFLOW>(IOCTL_SERIAL_GET_HANDFLOW), SERIAL_HANDFLOW{}));
  EXPECT_FALSE(s.port->HWCTSEnabled);

  o = SendToStack(s.port, IRP_MJ_INTERNAL_DEVICE_CONTROL, IOCTL_SERIAL_INTERNAL_RESTORE_SETTINGS,
                  &taken, sizeof(taken), 0);
  EXPECT_EQ(o.status, STATUS_SUCCESS);
  EXPECT_EQ(o.information, 0u);
  EXPECT_TRUE(SameTimeouts(s.Get<SERIAL_TIMEOUTS>(IOCTL_SERIAL_GET_TIMEOUTS), timeouts));
  EXPECT_TRUE(SameFlow(s.Get<SERIAL_HANDFLOW>(IOCTL_SERIAL_GET_HANDFLOW), flow));
  EXPECT_TRUE(s.port->HWCTSEnabled);
}

// Wake from sleep is armed and disarmed through the framework; other internal codes are refused.
TEST(InternalControlRequests, WaitWakeAndUnknownCodes) {
  ControlPort s;
  ASSERT_NE(s.port, nullptr);
  Outcome o =
      SendToStack(s.port, IRP_MJ_INTERNAL_DEVICE_CONTROL, IOCTL_SERIAL_INTERNAL_DO_WAIT_WAKE);
  EXPECT_EQ(o.status, STATUS_SUCCESS);
  EXPECT_TRUE(s.port->WaitWakeEnabled);
  o = SendToStack(s.port, IRP_MJ_INTERNAL_DEVICE_CONTROL, IOCTL_SERIAL_INTERNAL_CANCEL_WAIT_WAKE);
  EXPECT_EQ(o.status, STATUS_SUCCESS);
  EXPECT_FALSE(s.port->WaitWakeEnabled);
  uint8_t buffer[64] = {};
  for (const ULONG code : {ULONG{0x1B0014}, IOCTL_SERIAL_GET_COMMSTATUS}) {
    o = SendToStack(s.port, IRP_MJ_INTERNAL_DEVICE_CONTROL, code, buffer, sizeof(buffer),
                    sizeof(buffer));
    EXPECT_EQ(o.status, STATUS_INVALID_PARAMETER) << std::hex << code;
    EXPECT_EQ(o.information, 0u);
  }
}

}  // namespace
}  // namespace vx::driver::test
