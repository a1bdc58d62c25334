// Events and waits as an application and the far end see them: the wait mask, a wait on it ended
// by the modem lines the chip reports in its interrupt packets, by received characters and by an
// emptied transmitter; waits ended by a new mask or a cancel, waits refused; the ring signal of
// early and later chips; and the line errors of the packets before the port is first used.
#include <memory>
#include <string>
#include <vector>

#include "pending_io.h"
#include "receive_port.h"

namespace vx::driver::test {
namespace {

using machine::Microseconds;
using machine::Milliseconds;
using machine::Ticks;

// An interrupt packet reaches the port at the next poll (every millisecond) and a reported wait
// completes from a DPC: the time a line change takes to end a wait, at most.
constexpr Ticks kReportTime = Milliseconds(2);

// A port on a chip with the product identity, opened for overlapped I/O as an application opens
// it (it asks the baud rate first), with a scripted device on its line.
class EventPort {
 public:
  explicit EventPort(hardware::ChipProfile profile = hardware::profiles::QR(),
                     bool first_use = true)
      : p(std::move(profile), Settings()) {
    handle = p.Open(FILE_FLAG_OVERLAPPED, first_use);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
    Settle();
  }
  ~EventPort() { Close(); }
  EventPort(const EventPort&) = delete;
  EventPort& operator=(const EventPort&) = delete;

  // Early chips are served up to this Windows build.
  static machine::Settings Settings() {
    machine::Settings settings;
    settings.windows_build = 7601;
    return settings;
  }

  // Closes the port: a wait still pending ends cancelled (before the test's requests, and the
  // buffers they complete into, go away).
  void Close() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }

  // IOCTL_SERIAL_SET_WAIT_MASK; the Win32 error, ERROR_SUCCESS when it succeeded.
  DWORD SetMask(ULONG mask) {
    return ReceivePort::Control(handle, IOCTL_SERIAL_SET_WAIT_MASK, &mask, sizeof(mask), nullptr, 0)
               ? ERROR_SUCCESS
               : GetLastError();
  }
  ULONG Mask() {
    ULONG mask = 0xFFFFFFFF;
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(handle, IOCTL_SERIAL_GET_WAIT_MASK, nullptr, 0, &mask, sizeof(mask),
                                &returned, &overlapped))
        << GetLastError();
    EXPECT_EQ(returned, sizeof(ULONG));
    CloseHandle(overlapped.hEvent);
    return mask;
  }
  // IOCTL_SERIAL_WAIT_ON_MASK with a 4-byte result word.
  std::unique_ptr<PendingIo> Wait() {
    auto wait = std::make_unique<PendingIo>(m(), handle);
    wait->Control(IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, sizeof(ULONG));
    return wait;
  }
  // Lets the chip report line changes and the port act on them.
  void Settle() { m().RunFor(Milliseconds(5)); }
  // The UART state words of the interrupt packets the chip sent from `since` on.
  std::vector<uint16_t> StateWords(Ticks since) {
    std::vector<uint16_t> words;
    for (const hardware::EndpointRecord& r : p.chip.log().endpoints) {
      if (r.endpoint == p.chip.profile().interrupt_endpoint && r.time >= since &&
          r.data.size() == 10) {
        words.push_back(static_cast<uint16_t>(r.data[8] | r.data[9] << 8));
      }
    }
    return words;
  }
  machine::Machine& m() { return p.bench.machine; }

  ReceivePort p;
  HANDLE handle = INVALID_HANDLE_VALUE;
};

// The result a wait reported: success, a 4-byte result word, and the word.
void ExpectReported(PendingIo& wait, ULONG events) {
  ASSERT_TRUE(wait.done);
  EXPECT_EQ(wait.error_at_once, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(wait.status, STATUS_SUCCESS);
  EXPECT_EQ(wait.information, sizeof(ULONG));
  EXPECT_EQ(wait.OutputWord(), events);
}

// A wait on CTS ends when a packet shows CTS changed, with SERIAL_EV_CTS alone: not on packets
// whose CTS bit stays (another line's change, errors, a word repeated unchanged).
TEST(ModemEvents, AWaitOnCtsEndsWhenCtsChangesAndNotOnOtherPackets) {
  EventPort t;
  EXPECT_EQ(t.SetMask(SERIAL_EV_CTS), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(t.Mask(), SERIAL_EV_CTS);
  auto wait = t.Wait();
  EXPECT_FALSE(wait->Wait(20));

  const Ticks from = t.m().Now();
  t.p.peer->SetDsr(true);
  t.Settle();
  t.p.peer->SendWithErrors('a', hardware::kFramingError);
  t.m().RunFor(t.p.CharTime() + Milliseconds(5));
  t.p.peer->SendWithErrors('b', hardware::kFramingError);
  t.m().RunFor(t.p.CharTime() + Milliseconds(5));
  const std::vector<uint16_t> words = t.StateWords(from);
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0] & hardware::kStateCts, 0);
  EXPECT_EQ(words[1], words[2]) << "the same word twice";
  EXPECT_EQ(t.p.port->UARTState, words[2]) << "the port saw the last packet";
  EXPECT_FALSE(wait->done);

  const Ticks raised = t.m().Now();
  t.p.peer->SetCts(true);
  ASSERT_TRUE(wait->Wait(10));
  ExpectReported(*wait, SERIAL_EV_CTS);
  EXPECT_LE(wait->done_at - raised, kReportTime);

  // CTS falling is a change too.
  auto next = t.Wait();
  EXPECT_FALSE(next->Wait(10));
  t.p.peer->SetCts(false);
  ASSERT_TRUE(next->Wait(10));
  ExpectReported(*next, SERIAL_EV_CTS);
}

// Events the mask asks for that occur while no wait is pending are kept, those it does not ask
// for are not: the next wait ends at once with the kept ones.
TEST(ModemEvents, EventsRecordedBeforeAWaitEndItAtOnce) {
  EventPort t;
  EXPECT_EQ(t.SetMask(SERIAL_EV_CTS | SERIAL_EV_DSR), static_cast<DWORD>(ERROR_SUCCESS));
  t.p.peer->SetDcd(true);  // SERIAL_EV_RLSD, not asked for
  t.p.peer->SetDsr(true);
  t.Settle();
  auto wait = t.Wait();
  ASSERT_TRUE(wait->Wait(1));
  ExpectReported(*wait, SERIAL_EV_DSR);
  EXPECT_LE(wait->Elapsed(), Microseconds(10));
  // Reported once: the next wait waits, until the close cancels it.
  auto next = t.Wait();
  EXPECT_FALSE(next->Wait(20));
  t.Close();
  ASSERT_TRUE(next->Wait(0));
  EXPECT_EQ(next->status, STATUS_CANCELLED);
}

// A new mask ends the pending wait with no events, and drops the recorded events it does not
// name.
TEST(ModemEvents, ANewMaskEndsThePendingWaitWithZeroAndDropsEventsItDoesNotName) {
  EventPort t;
  EXPECT_EQ(t.SetMask(SERIAL_EV_DSR | SERIAL_EV_RLSD), static_cast<DWORD>(ERROR_SUCCESS));
  auto wait = t.Wait();
  EXPECT_FALSE(wait->Wait(10));
  EXPECT_EQ(t.SetMask(SERIAL_EV_DSR | SERIAL_EV_RLSD), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_TRUE(wait->Wait(1));
  ExpectReported(*wait, 0);

  t.p.peer->SetDsr(true);
  t.p.peer->SetDcd(true);
  t.Settle();
  EXPECT_EQ(t.SetMask(SERIAL_EV_RLSD | SERIAL_EV_CTS), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(t.Mask(), SERIAL_EV_RLSD | SERIAL_EV_CTS);
  auto next = t.Wait();
  ASSERT_TRUE(next->Wait(1));
  ExpectReported(*next, SERIAL_EV_RLSD);
}

// Refused: a wait with no mask set, a second wait while one is pending (the first goes on), and
// masks naming more than the events a port knows (up to SERIAL_EV_EVENT2, 0x1000).
TEST(ModemEvents, WaitsAndMasksThatAreRefused) {
  EventPort t;
  auto unmasked = t.Wait();
  ASSERT_TRUE(unmasked->done);
  EXPECT_EQ(unmasked->error_at_once, static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  EXPECT_EQ(t.SetMask(0x2000), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(t.Mask(), 0u);
  EXPECT_EQ(t.SetMask(0x1FFF), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(t.Mask(), 0x1FFFu);
  EXPECT_EQ(t.SetMask(SERIAL_EV_CTS), static_cast<DWORD>(ERROR_SUCCESS));
  const ULONG shortMask = 0;
  EXPECT_FALSE(
      ReceivePort::Control(t.handle, IOCTL_SERIAL_SET_WAIT_MASK, &shortMask, 3, nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(t.Mask(), SERIAL_EV_CTS);
  PendingIo shortWait(t.m(), t.handle);
  shortWait.Control(IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, 3);
  EXPECT_EQ(shortWait.error_at_once, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  auto first = t.Wait();
  auto second = t.Wait();
  EXPECT_FALSE(first->Wait(10));
  ASSERT_TRUE(second->done);
  EXPECT_EQ(second->error_at_once, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  t.p.peer->SetCts(true);
  ASSERT_TRUE(first->Wait(10));
  ExpectReported(*first, SERIAL_EV_CTS);
}

// A cancelled wait completes with STATUS_CANCELLED and no result; the port's event side lets go of
// it: the next wait gets the next event, and a wait pending at the close is cancelled too.
TEST(ModemEvents, ACancelledWaitEndsCancelledAndTheNextWaitGetsTheNextEvent) {
  EventPort t;
  EXPECT_EQ(t.SetMask(SERIAL_EV_CTS), static_cast<DWORD>(ERROR_SUCCESS));
  auto wait = t.Wait();
  EXPECT_FALSE(wait->Wait(10));
  ASSERT_TRUE(CancelIo(t.handle));
  ASSERT_TRUE(wait->Wait(10));
  EXPECT_EQ(wait->status, STATUS_CANCELLED);
  EXPECT_EQ(wait->information, 0u);
  EXPECT_EQ(wait->OutputWord(), 0xFFFFFFFFu) << "nothing copied back";
  EXPECT_EQ(t.p.port->CurrentWaitRequest, nullptr);
  EXPECT_EQ(t.p.port->WaitResultSlot, nullptr);

  auto next = t.Wait();
  EXPECT_FALSE(next->Wait(10));
  t.p.peer->SetCts(true);
  ASSERT_TRUE(next->Wait(10));
  ExpectReported(*next, SERIAL_EV_CTS);

  auto atClose = t.Wait();
  EXPECT_FALSE(atClose->Wait(10));
  EXPECT_TRUE(CloseHandle(t.handle));
  t.handle = INVALID_HANDLE_VALUE;
  ASSERT_TRUE(atClose->Wait(100));
  EXPECT_EQ(atClose->status, STATUS_CANCELLED);
  EXPECT_EQ(atClose->information, 0u);
}

// Early chips (types 0 and 1) signal the ring on every UART state while RI is present; later
// chips on each change of RI.
struct RingCase {
  const char* name;
  hardware::ChipProfile (*profile)();
  bool repeats;
};

void PrintTo(const RingCase& c, std::ostream* os) { *os << c.name; }

hardware::ChipProfile Type1() { return hardware::profiles::Type1Legacy(); }

class RingEvent : public ::testing::TestWithParam<RingCase> {};

TEST_P(RingEvent, RepeatsWhileRiIsPresentOnlyOnEarlyChips) {
  const RingCase& c = GetParam();
  EventPort t(c.profile());
  ASSERT_NE(t.p.port, nullptr);
  EXPECT_EQ(t.SetMask(SERIAL_EV_RING), static_cast<DWORD>(ERROR_SUCCESS));
  auto rising = t.Wait();
  EXPECT_FALSE(rising->Wait(10));
  t.p.peer->SetRi(true);
  ASSERT_TRUE(rising->Wait(10));
  ExpectReported(*rising, SERIAL_EV_RING);

  // Another packet while RI stays present.
  auto held = t.Wait();
  t.p.peer->SetDsr(true);
  t.Settle();
  if (c.repeats) {
    ASSERT_TRUE(held->Wait(1));
    ExpectReported(*held, SERIAL_EV_RING);
    held = t.Wait();
  }
  EXPECT_FALSE(held->Wait(10));
  // RI going away is a change for later chips, and nothing for early ones.
  t.p.peer->SetRi(false);
  t.Settle();
  if (c.repeats) {
    EXPECT_FALSE(held->Wait(10));
    t.Close();
    ASSERT_TRUE(held->Wait(0));
    EXPECT_EQ(held->status, STATUS_CANCELLED);
  } else {
    ASSERT_TRUE(held->Wait(1));
    ExpectReported(*held, SERIAL_EV_RING);
  }
}

INSTANTIATE_TEST_SUITE_P(ChipTypes, RingEvent,
                         ::testing::Values(RingCase{"Type0", hardware::profiles::Type0Cdc, true},
                                           RingCase{"Type1", Type1, true},
                                           RingCase{"Type2", hardware::profiles::QN, false},
                                           RingCase{"Type4", hardware::profiles::QR, false}),
                         [](const ::testing::TestParamInfo<RingCase>& info) {
                           return std::string(info.param.name);
                         });

// Received characters end a wait on SERIAL_EV_RXCHAR, the event character one on
// SERIAL_EV_RXFLAG (both at once when both are asked for), and the ring reaching its full
// threshold one on SERIAL_EV_RX80FULL; the last acknowledged byte of a write one on
// SERIAL_EV_TXEMPTY.
TEST(DataEvents, ReceivedCharactersEndWaitsOnTheirEvents) {
  EventPort t;
  t.p.port->PortChars.EventChar = '\n';  // as IOCTL_SERIAL_SET_CHARS sets it
  EXPECT_EQ(t.SetMask(SERIAL_EV_RXFLAG), static_cast<DWORD>(ERROR_SUCCESS));
  auto flag = t.Wait();
  t.p.peer->Send("ab");
  t.m().RunFor(t.p.CharTime() * 2 + Milliseconds(3));
  EXPECT_FALSE(flag->done);
  const Ticks sent = t.m().Now();
  t.p.peer->Send("\n");
  ASSERT_TRUE(flag->Wait(50));
  ExpectReported(*flag, SERIAL_EV_RXFLAG);
  EXPECT_GE(flag->done_at - sent, t.p.CharTime());
  EXPECT_LE(flag->done_at - sent, t.p.CharTime() + kReportTime);

  EXPECT_EQ(t.SetMask(SERIAL_EV_RXCHAR | SERIAL_EV_RXFLAG), static_cast<DWORD>(ERROR_SUCCESS));
  auto both = t.Wait();
  EXPECT_FALSE(both->Wait(10));
  t.p.peer->Send("\n");
  ASSERT_TRUE(both->Wait(50));
  ExpectReported(*both, SERIAL_EV_RXCHAR | SERIAL_EV_RXFLAG);

  auto one = t.Wait();
  EXPECT_FALSE(one->Wait(10));
  t.p.peer->Send("c");
  ASSERT_TRUE(one->Wait(50));
  ExpectReported(*one, SERIAL_EV_RXCHAR);
}

TEST(DataEvents, TheRingReachingItsFullThresholdEndsAWait) {
  EventPort t;
  // 4096 bytes: 3 x 1024 + 256.
  ASSERT_EQ(t.p.port->RxFullThreshold, 3328u);
  ASSERT_TRUE(t.p.SetBaud(t.handle, 115200)) << GetLastError();
  EXPECT_EQ(t.SetMask(SERIAL_EV_RX80FULL), static_cast<DWORD>(ERROR_SUCCESS));
  auto full = t.Wait();
  t.p.peer->Send(std::string(3327, 'x'));
  t.m().RunFor(t.p.CharTime() * 3327 + Milliseconds(5));
  EXPECT_FALSE(full->done);
  EXPECT_EQ(t.p.port->CharsInInterruptBuffer, 3327u);
  t.p.peer->Send("y");
  ASSERT_TRUE(full->Wait(50));
  ExpectReported(*full, SERIAL_EV_RX80FULL);
  EXPECT_EQ(t.p.port->CharsInInterruptBuffer, 3328u);
}

TEST(DataEvents, AnEmptiedTransmitterEndsAWait) {
  EventPort t;
  ASSERT_TRUE(t.p.SetBaud(t.handle, 115200)) << GetLastError();
  EXPECT_EQ(t.SetMask(SERIAL_EV_TXEMPTY), static_cast<DWORD>(ERROR_SUCCESS));
  auto empty = t.Wait();
  EXPECT_FALSE(empty->Wait(10));
  PendingIo write(t.m(), t.handle);
  write.Write(std::string(600, 'w'));  // three bulk-out transfers: 256, 256, 88
  ASSERT_TRUE(empty->Wait(2000));
  ASSERT_TRUE(write.Wait(100));
  EXPECT_EQ(write.status, STATUS_SUCCESS);
  EXPECT_EQ(write.information, 600u);
  ExpectReported(*empty, SERIAL_EV_TXEMPTY);
  // Reported with the last transfer's completion, not an earlier one's.
  EXPECT_GE(empty->done_at, write.done_at - Microseconds(100));
  EXPECT_LE(empty->done_at, write.done_at + Microseconds(100));
}

// Until an application first uses the port, the framing and parity bits of a UART state are
// ignored: no error is counted or recorded. Afterwards they are.
TEST(ModemStatus, ParityErrorsBeforeFirstUseAreIgnored) {
  EventPort t(hardware::profiles::QR(), /*first_use=*/false);
  ASSERT_FALSE(t.p.port->AP_Open_COM_Port);
  const Ticks from = t.m().Now();
  t.p.peer->SendWithErrors('a', hardware::kParityError);
  t.m().RunFor(t.p.CharTime() + Milliseconds(5));
  ASSERT_EQ(t.StateWords(from).size(), 1u);
  EXPECT_NE(t.StateWords(from)[0] & hardware::kStateParity, 0) << "the chip reported it";
  EXPECT_EQ(t.p.port->UARTState & SERIAL_UART_STATE_PARITY, 0);
  EXPECT_EQ(t.p.port->PerfStats.ParityErrorCount, 0u);
  EXPECT_EQ(t.p.port->LineErrors & SERIAL_ERROR_PARITY, 0u);

  SERIAL_BAUD_RATE baud{};
  ASSERT_TRUE(
      ReceivePort::Control(t.handle, IOCTL_SERIAL_GET_BAUD_RATE, nullptr, 0, &baud, sizeof(baud)))
      << GetLastError();
  ASSERT_TRUE(t.p.port->AP_Open_COM_Port);
  t.p.peer->SendWithErrors('b', hardware::kParityError);
  t.m().RunFor(t.p.CharTime() + Milliseconds(5));
  EXPECT_NE(t.p.port->UARTState & SERIAL_UART_STATE_PARITY, 0);
  EXPECT_EQ(t.p.port->PerfStats.ParityErrorCount, 1u);
  EXPECT_EQ(t.p.port->LineErrors & SERIAL_ERROR_PARITY, SERIAL_ERROR_PARITY);
}

}  // namespace
}  // namespace vx::driver::test
