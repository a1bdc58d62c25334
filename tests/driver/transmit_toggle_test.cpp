// Transmit toggle as the chip and the far end see it: an XOFF from the far end starts an attempt
// to lower RTS, which looks one character time later whether the transmitter is empty and lowers
// RTS then, or looks again a character time later while bytes are still on their way to the
// chip; and the character time itself for the line formats.
#include <string>
#include <vector>

#include "chip_port.h"
#include "frame/frame.h"
#include "pending_io.h"
#include "receive_port.h"

namespace vx::driver::test {
namespace {

using machine::Microseconds;
using machine::Milliseconds;
using machine::Ticks;

constexpr uint8_t kXoff = 0x13;

// One character, in 100 ns units: start, data, parity and stop bits of ceil(10^7 / baud) each.
TEST(TransmitToggle, CharacterTimeOfLineFormats) {
  struct Case {
    const char* format;
    UCHAR line_control;
    ULONG baud;
    ULONG expected;
  };
  const Case cases[] = {
      {"8N1", 0x03, 9600, 10 * 1042},       {"7E1", 0x1A, 9600, 10 * 1042},
      {"8O1", 0x0B, 9600, 11 * 1042},       {"8N2", 0x07, 9600, 11 * 1042},
      {"5N1", 0x00, 9600, 7 * 1042},        {"5N1.5", 0x04, 300, 8 * 33'334},
      {"8 space 2", 0x3F, 1200, 12 * 8334}, {"7 mark 1", 0x2A, 1200, 10 * 8334},
      {"8N1", 0x03, 115200, 10 * 87},       {"8N1", 0x03, 12'000'000, 10 * 1},
  };
  ChipPort s(4);
  ASSERT_NE(s.port, nullptr);
  for (const Case& c : cases) {
    s.port->LineControl = c.line_control;
    s.port->CurrentBaud = c.baud;
    EXPECT_EQ(SerialGetCharTime(s.port), c.expected) << c.format << " at " << c.baud;
  }
  // No rate yet: 9600, which the port keeps.
  s.port->LineControl = 0x03;
  s.port->CurrentBaud = 0;
  EXPECT_EQ(SerialGetCharTime(s.port), 10'420u);
  EXPECT_EQ(s.port->CurrentBaud, 9600u);
}

// A port on a type-1 chip (the port, not the chip, acts on XON and XOFF from the far end), opened
// for overlapped I/O, at 1200 baud 7E1, in transmit-toggle mode with output XON/XOFF.
class TogglePort {
 public:
  // The port's character time at 1200 baud 7E1: 10 bits of 8334 units.
  static constexpr Ticks kCharTime = 10 * 8334;

  TogglePort() : p(hardware::profiles::Type1Legacy(), Settings()) {
    handle = p.Open(FILE_FLAG_OVERLAPPED);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_TRUE(p.SetBaud(handle, 1200)) << GetLastError();
    SERIAL_HANDFLOW flow = ReceivePort::HandFlow(handle);
    flow.FlowReplace =
        (flow.FlowReplace & ~SERIAL_RTS_MASK) | SERIAL_TRANSMIT_TOGGLE | SERIAL_AUTO_TRANSMIT;
    EXPECT_TRUE(ReceivePort::SetHandFlow(handle, flow)) << GetLastError();
  }
  ~TogglePort() { CloseHandle(handle); }
  TogglePort(const TogglePort&) = delete;
  TogglePort& operator=(const TogglePort&) = delete;

  static machine::Settings Settings() {
    machine::Settings settings;
    settings.windows_build = 7601;
    return settings;
  }

  // SET_CONTROL_LINE_STATE requests the chip received from `since` on: when, and the RTS bit.
  struct LineState {
    Ticks time;
    bool rts;
  };
  std::vector<LineState> RtsRequests(Ticks since) {
    std::vector<LineState> out;
    for (const hardware::ControlRecord& r : p.chip.log().Controls(0x21, 0x22)) {
      if (r.time >= since) out.push_back({r.time, (r.setup.wValue & 0x02) != 0});
    }
    return out;
  }
  // When the bulk-in transaction that carried `value` was made, from `since` on; -1 when none.
  Ticks Delivered(uint8_t value, Ticks since) {
    for (const hardware::EndpointRecord& r : p.chip.log().endpoints) {
      if (r.endpoint != p.chip.profile().bulk_in_endpoint || r.time < since) continue;
      for (uint8_t byte : r.data) {
        if (byte == value) return r.time;
      }
    }
    return -1;
  }
  // The XOFF from the far end: when the port got it.
  Ticks SendXoff() {
    const Ticks from = m().Now();
    p.peer->Send(std::vector<uint8_t>{kXoff});
    m().RunFor(p.CharTime() + Milliseconds(3));
    return Delivered(kXoff, from);
  }
  machine::Machine& m() { return p.bench.machine; }

  ReceivePort p;
  HANDLE handle = INVALID_HANDLE_VALUE;
};

// The transmitter is empty when the XOFF arrives: RTS goes low one character time later (the
// timer runs on the 1 ms clock tick), once, and no attempt stays under way.
TEST(TransmitToggle, AnXoffLowersRtsOneCharacterTimeLaterWhenTheTransmitterIsEmpty) {
  TogglePort t;
  EXPECT_FALSE(t.p.peer->chip_outputs().rts) << "nothing to send: lowered at once";
  PendingIo write(t.m(), t.handle);
  write.Write("abc");
  ASSERT_TRUE(write.Wait(100));
  EXPECT_EQ(write.status, STATUS_SUCCESS);
  t.m().RunFor(TogglePort::kCharTime * 4);
  ASSERT_TRUE(t.p.peer->chip_outputs().rts) << "raised for the write";
  ASSERT_TRUE(t.p.port->TransmitterEmpty);

  const Ticks from = t.m().Now();
  const Ticks got = t.SendXoff();
  ASSERT_GE(got, from);
  t.m().RunFor(TogglePort::kCharTime + Milliseconds(5));
  const std::vector<TogglePort::LineState> requests = t.RtsRequests(from);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].rts);
  EXPECT_GE(requests[0].time - got, TogglePort::kCharTime);
  EXPECT_LE(requests[0].time - got, TogglePort::kCharTime + Milliseconds(1) + Microseconds(100));
  EXPECT_FALSE(t.p.peer->chip_outputs().rts);
  EXPECT_EQ(t.p.port->LowerRtsPending, 0);
  EXPECT_NE(t.p.port->TXHolding & SERIAL_TX_XOFF, 0u);

  t.m().RunFor(Milliseconds(50));
  EXPECT_EQ(t.RtsRequests(from).size(), 1u) << "the attempt ended";
  EXPECT_EQ(t.p.port->LowerRtsPending, 0);
}

// A write timed out with its last transfer still on its way to the chip: the XOFF's attempt looks
// again every character time and lowers RTS only after that transfer completed, within a
// character time of it.
TEST(TransmitToggle, AnXoffLowersRtsOnlyOnceTheBytesInFlightReachedTheChip) {
  TogglePort t;
  SERIAL_TIMEOUTS timeouts{MAXULONG, 0, 0, 0, 100};
  ASSERT_TRUE(ReceivePort::SetTimeouts(t.handle, timeouts)) << GetLastError();
  const size_t firstRecord = t.p.bench.bus().log().records().size();
  PendingIo write(t.m(), t.handle);
  write.Write(std::string(300, 'w'));  // 256 bytes fill the chip's FIFO; 44 wait for room
  ASSERT_TRUE(write.Wait(200));
  EXPECT_EQ(write.status, STATUS_TIMEOUT);
  EXPECT_EQ(write.information, 300u);
  ASSERT_TRUE(t.p.peer->chip_outputs().rts);
  ASSERT_FALSE(t.p.port->TransmitterEmpty);

  const Ticks from = t.m().Now();
  const Ticks got = t.SendXoff();
  ASSERT_GE(got, from);
  EXPECT_GT(t.p.port->LowerRtsPending, 0);
  t.m().RunFor(Milliseconds(800));

  Ticks lastTransfer = -1;
  const auto& records = t.p.bench.bus().log().records();
  for (size_t i = firstRecord; i < records.size(); ++i) {
    if (records[i].endpoint == t.p.chip.profile().bulk_out_endpoint) {
      lastTransfer = records[i].completed;
    }
  }
  ASSERT_GT(lastTransfer, got + Milliseconds(100)) << "the 44 bytes waited for room";
  const std::vector<TogglePort::LineState> requests = t.RtsRequests(from);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].rts);
  EXPECT_GE(requests[0].time, lastTransfer);
  EXPECT_LE(requests[0].time - lastTransfer,
            TogglePort::kCharTime + Milliseconds(1) + Microseconds(100));
  EXPECT_FALSE(t.p.peer->chip_outputs().rts);
  EXPECT_EQ(t.p.port->LowerRtsPending, 0);
}

// A close under an XOFF hold set by the application, after a break, with a write held: the
// break's end and the hold each start a lowering attempt; with nothing to send RTS goes low a
// character time later, the held write raises it again and keeps it up, and the close (which
// waits for the attempts under way after its drain of ten characters) ends in time.
TEST(TransmitToggle, AClosedPortUnderAnXoffHoldAfterABreakEndsItsLoweringAttempts) {
  TogglePort t;
  PendingIo write(t.m(), t.handle);
  write.Write("abc");
  ASSERT_TRUE(write.Wait(100));
  t.m().RunFor(TogglePort::kCharTime * 4);
  ASSERT_TRUE(t.p.peer->chip_outputs().rts);

  const Ticks from = t.m().Now();
  for (const DWORD code :
       {IOCTL_SERIAL_SET_XOFF, IOCTL_SERIAL_SET_BREAK_ON, IOCTL_SERIAL_SET_BREAK_OFF}) {
    EXPECT_TRUE(ReceivePort::Control(t.handle, code, nullptr, 0, nullptr, 0)) << code;
  }
  t.m().RunFor(TogglePort::kCharTime + Milliseconds(2));
  std::vector<TogglePort::LineState> requests = t.RtsRequests(from);
  ASSERT_FALSE(requests.empty());
  EXPECT_FALSE(requests.back().rts);
  EXPECT_EQ(t.p.port->LowerRtsPending, 0);

  PendingIo held(t.m(), t.handle);
  held.Write("held");
  EXPECT_FALSE(held.Wait(50)) << "the XOFF hold keeps it";
  EXPECT_TRUE(t.p.peer->chip_outputs().rts) << "raised for the write";
  EXPECT_TRUE(ReceivePort::Control(t.handle, IOCTL_SERIAL_SET_XOFF, nullptr, 0, nullptr, 0));
  EXPECT_GT(t.p.port->LowerRtsPending, 0);

  const Ticks closing = t.m().Now();
  ASSERT_TRUE(CloseHandle(t.handle));
  t.handle = INVALID_HANDLE_VALUE;
  // The drain: ten characters of whole milliseconds (9 ms each at 1200 7E1).
  const Ticks drain = 10 * Milliseconds(9);
  EXPECT_GE(t.m().Now() - closing, drain);
  EXPECT_LE(t.m().Now() - closing, drain + 2 * TogglePort::kCharTime + Milliseconds(5));
  ASSERT_TRUE(held.Wait(10));
  EXPECT_EQ(held.status, STATUS_CANCELLED);
  EXPECT_EQ(t.p.port->LowerRtsPending, 0);
  EXPECT_FALSE(t.p.peer->chip_outputs().rts) << "the close lowers RTS";
}

}  // namespace
}  // namespace vx::driver::test
