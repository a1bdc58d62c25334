// What an application learns about the port (comm status, properties, statistics, modem status
// and the wait before it) and the purge request, as it sees them.
#include <cstring>
#include <string>
#include <vector>

#include "control_port.h"
#include "wdf/host.h"

namespace vx::driver::test {
namespace {

using machine::Microseconds;
using machine::Milliseconds;
using machine::Ticks;

// MSSerial_CommProperties and MSSerial_PerformanceInformation.
constexpr GUID kCommPropertiesGuid = {
    0x8209EC2A, 0x2D6B, 0x11D2, {0xBA, 0x49, 0x00, 0xA0, 0xC9, 0x06, 0x29, 0x10}};
constexpr GUID kPerformanceInformationGuid = {
    0x56415ACC, 0xB16D, 0x11D1, {0xBD, 0x98, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0x2D}};

std::vector<uint8_t> Bytes(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  return {p, p + size};
}

// A framing error is reported once: the query clears it. The ring's fill is the input queue.
TEST(CommStatus, ReportsErrorsOnceAndTheRingsFill) {
  ControlPort s;
  ASSERT_NE(s.port, nullptr);
  s.p.peer->SendWithErrors('x', hardware::kFramingError);
  s.p.peer->Send("abcd");
  s.m().RunFor(Milliseconds(100));
  const auto first = s.Get<SERIAL_STATUS>(IOCTL_SERIAL_GET_COMMSTATUS);
  EXPECT_EQ(first.Errors, SERIAL_ERROR_FRAMING);
  EXPECT_EQ(first.AmountInInQueue, 5u);
  EXPECT_EQ(first.AmountInOutQueue, 0u);
  EXPECT_EQ(first.HoldReasons, 0u);
  EXPECT_FALSE(first.EofReceived);
  EXPECT_FALSE(first.WaitForImmediate);
  const auto second = s.Get<SERIAL_STATUS>(IOCTL_SERIAL_GET_COMMSTATUS);
  EXPECT_EQ(second.Errors, 0u);
  EXPECT_EQ(second.AmountInInQueue, 5u);
  SERIAL_STATUS out{};
  EXPECT_EQ(s.Call(IOCTL_SERIAL_GET_COMMSTATUS, nullptr, 0, &out, sizeof(out) - 1).status,
            STATUS_BUFFER_TOO_SMALL);
}

// Each output and input hold has its reason; the DTR and RTS input holds have none.
TEST(CommStatus, HoldReasons) {
  struct Case {
    ULONG tx;
    ULONG rx;
    ULONG reasons;
  };
  const Case cases[] = {
      {SERIAL_TX_CTS, 0, SERIAL_TX_WAITING_FOR_CTS},
      {SERIAL_TX_DSR, 0, SERIAL_TX_WAITING_FOR_DSR},
      {SERIAL_TX_XOFF, 0, SERIAL_TX_WAITING_FOR_XON},
      {SERIAL_TX_BREAK, 0, SERIAL_TX_WAITING_ON_BREAK},
      {0, SERIAL_RX_DSR, SERIAL_RX_WAITING_FOR_DSR},
      {0, SERIAL_RX_XOFF, SERIAL_TX_WAITING_XOFF_SENT},
      {0, SERIAL_RX_DTR | SERIAL_RX_RTS, 0},
      {SERIAL_TX_CTS | SERIAL_TX_BREAK, SERIAL_RX_XOFF,
       SERIAL_TX_WAITING_FOR_CTS | SERIAL_TX_WAITING_ON_BREAK | SERIAL_TX_WAITING_XOFF_SENT},
  };
  ControlPort s;
  ASSERT_NE(s.port, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tx << "/" << c.rx);
    s.port->TXHolding = c.tx;
    s.port->RXHolding = c.rx;
    EXPECT_EQ(s.Get<SERIAL_STATUS>(IOCTL_SERIAL_GET_COMMSTATUS).HoldReasons, c.reasons);
  }
  s.port->TXHolding = 0;
  s.port->RXHolding = 0;
}

// The output queue counts the held current write and those queued behind it.
TEST(CommStatus, CountsTheWritesNotSent) {
  ControlPort s;
  ASSERT_NE(s.port, nullptr);
  ASSERT_EQ(s.Call(IOCTL_SERIAL_SET_XOFF).status, STATUS_SUCCESS);
  auto first = std::make_unique<PendingIo>(s.m(), s.handle);
  first->Write("hello");
  auto second = std::make_unique<PendingIo>(s.m(), s.handle);
  second->Write("abc");
  s.m().RunFor(Milliseconds(10));
  EXPECT_EQ(s.Get<SERIAL_STATUS>(IOCTL_SERIAL_GET_COMMSTATUS).AmountInOutQueue, 8u);
  ASSERT_EQ(s.Call(IOCTL_SERIAL_SET_XON).status, STATUS_SUCCESS);
  ASSERT_TRUE(first->Wait(100));
  ASSERT_TRUE(second->Wait(100));
  EXPECT_EQ(s.Get<SERIAL_STATUS>(IOCTL_SERIAL_GET_COMMSTATUS).AmountInOutQueue, 0u);
}

// Masks outside 1 to 0x0F are refused and purge nothing.
TEST(Purge, MasksOutsideTheFourBitsAreRefused) {
  ControlPort s;
  ASSERT_NE(s.port, nullptr);
  s.p.peer->Send("abc");
  s.m().RunFor(Milliseconds(50));
  for (const ULONG mask : {ULONG{0}, ULONG{0x10}, ULONG{0x1F}, ULONG{0x80000001}}) {
    EXPECT_EQ(s.Set(IOCTL_SERIAL_PURGE, mask).status, STATUS_INVALID_PARAMETER) << mask;
  }
  EXPECT_EQ(s.Call(IOCTL_SERIAL_PURGE, "\x0F", 1).status, STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(s.Get<SERIAL_STATUS>(IOCTL_SERIAL_GET_COMMSTATUS).AmountInInQueue, 3u);
}

// 0x0F cancels the current and queued writes and empties the ring; a later write goes out.
TEST(Purge, AllCancelsWritesAndEmptiesTheRing) {
  ControlPort s;
  ASSERT_NE(s.port, nullptr);
  s.p.peer->Send("abc");
  s.m().RunFor(Milliseconds(50));
  ASSERT_EQ(s.Call(IOCTL_SERIAL_SET_XOFF).status, STATUS_SUCCESS);
  auto held = std::make_unique<PendingIo>(s.m(), s.handle);
  held->Write("hello");
  auto queued = std::make_unique<PendingIo>(s.m(), s.handle);
  queued->Write("xyz");
  EXPECT_FALSE(queued->Wait(10));

  const Outcome o = s.Set(IOCTL_SERIAL_PURGE, ULONG{0x0F});
  EXPECT_EQ(o.status, STATUS_SUCCESS);
  EXPECT_EQ(o.information, 0u);
  ASSERT_TRUE(held->Wait(10));
  ASSERT_TRUE(queued->Wait(10));
  EXPECT_EQ(held->status, STATUS_CANCELLED);
  EXPECT_EQ(queued->status, STATUS_CANCELLED);
  const auto status = s.Get<SERIAL_STATUS>(IOCTL_SERIAL_GET_COMMSTATUS);
  EXPECT_EQ(status.AmountInInQueue, 0u);
  EXPECT_EQ(status.AmountInOutQueue, 0u);

  ASSERT_EQ(s.Call(IOCTL_SERIAL_SET_XON).status, STATUS_SUCCESS);
  auto later = std::make_unique<PendingIo>(s.m(), s.handle);
  later->Write("ok");
  ASSERT_TRUE(later->Wait(100));
  EXPECT_EQ(later->status, STATUS_SUCCESS);
  s.m().RunFor(Milliseconds(50));
  EXPECT_EQ(s.p.peer->ReceivedBytes(), (std::vector<uint8_t>{'o', 'k'}));
}

// Reads that wait for their whole length, with no time-out.
constexpr SERIAL_TIMEOUTS kWaitingReads{0, 0, 0, 0, 0};

// Each bit does its own part: TXABORT the writes and the XOFF counter, RXABORT the reads,
// TXCLEAR and RXCLEAR no request.
TEST(Purge, EachBitPurgesItsOwnPart) {
  struct Case {
    ULONG mask;
    bool writes_cancelled;
    bool read_cancelled;
  };
  const Case cases[] = {
      {SERIAL_PURGE_TXABORT, true, false},
      {SERIAL_PURGE_RXABORT, false, true},
      {SERIAL_PURGE_TXCLEAR, false, false},
      {SERIAL_PURGE_RXCLEAR, false, false},
      {0x0F, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    {
      // An XOFF counter counting (its character sent) and a read waiting.
      ControlPort s;
      ASSERT_NE(s.port, nullptr);
      ASSERT_EQ(s.Set(IOCTL_SERIAL_SET_TIMEOUTS, kWaitingReads).status, STATUS_SUCCESS);
      const SERIAL_XOFF_COUNTER xoff{0, 100, 0x13};
      auto counter = std::make_unique<PendingIo>(s.m(), s.handle);
      counter->Control(IOCTL_SERIAL_XOFF_COUNTER, &xoff, sizeof(xoff));
      s.m().RunFor(Milliseconds(20));
      ASSERT_FALSE(counter->done);
      ASSERT_NE(s.port->CurrentXoffRequest, nullptr);
      PendingRead read(s.m(), s.handle, 10);
      EXPECT_FALSE(read.Wait(10));

      ASSERT_EQ(s.Set(IOCTL_SERIAL_PURGE, c.mask).status, STATUS_SUCCESS);
      EXPECT_EQ(counter->Wait(5), c.writes_cancelled);
      EXPECT_EQ(read.Wait(0), c.read_cancelled);
      if (c.writes_cancelled) {
        EXPECT_EQ(counter->status, STATUS_CANCELLED);
      }
      if (c.read_cancelled) {
        EXPECT_EQ(read.status, STATUS_CANCELLED);
      }
      // What is left ends with a purge of everything.
      ASSERT_EQ(s.Set(IOCTL_SERIAL_PURGE, ULONG{0x0F}).status, STATUS_SUCCESS);
      EXPECT_TRUE(counter->Wait(10));
      EXPECT_TRUE(read.Wait(10));
    }
    {
      // A write held by the XOFF hold.
      ControlPort s;
      ASSERT_NE(s.port, nullptr);
      ASSERT_EQ(s.Call(IOCTL_SERIAL_SET_XOFF).status, STATUS_SUCCESS);
      auto write = std::make_unique<PendingIo>(s.m(), s.handle);
      write->Write("hello");
      EXPECT_FALSE(write->Wait(10));
      ASSERT_EQ(s.Set(IOCTL_SERIAL_PURGE, c.mask).status, STATUS_SUCCESS);
      EXPECT_EQ(write->Wait(5), c.writes_cancelled);
      if (c.writes_cancelled) {
        EXPECT_EQ(write->status, STATUS_CANCELLED);
      }
      ASSERT_EQ(s.Set(IOCTL_SERIAL_PURGE, ULONG{SERIAL_PURGE_TXABORT}).status, STATUS_SUCCESS);
      EXPECT_TRUE(write->Wait(10));
    }
  }
}

// RXCLEAR empties the ring: the next read gets only what arrives after it.
TEST(Purge, RxClearEmptiesTheRing) {
  ControlPort s;
  ASSERT_NE(s.port, nullptr);
  s.p.peer->Send("old");
  s.m().RunFor(Milliseconds(50));
  ASSERT_EQ(s.Get<SERIAL_STATUS>(IOCTL_SERIAL_GET_COMMSTATUS).AmountInInQueue, 3u);
  ASSERT_EQ(s.Set(IOCTL_SERIAL_PURGE, ULONG{SERIAL_PURGE_RXCLEAR}).status, STATUS_SUCCESS);
  EXPECT_EQ(s.Get<SERIAL_STATUS>(IOCTL_SERIAL_GET_COMMSTATUS).AmountInInQueue, 0u);
  ASSERT_EQ(s.Set(IOCTL_SERIAL_SET_TIMEOUTS, kWaitingReads).status, STATUS_SUCCESS);
  s.p.peer->Send("new");
  PendingRead read(s.m(), s.handle, 3);
  ASSERT_TRUE(read.Wait(100));
  EXPECT_EQ(read.Data(), "new");
}

// A 63-byte buffer fails with the retrieval's status; 64 bytes get the port's properties, the
// receive queue being the ring's size. WMI reports the same record.
TEST(Properties, ExactFieldsAndTheRingSize) {
  ControlPort s(hardware::profiles::QR(), 1000);
  ASSERT_NE(s.port, nullptr);
  ASSERT_EQ(s.port->BufferSize, 1000u);
  std::vector<uint8_t> buffer(64, 0xEE);
  Outcome o = s.Call(IOCTL_SERIAL_GET_PROPERTIES, nullptr, 0, buffer.data(), 63);
  EXPECT_EQ(o.status, STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(o.information, 0u);
  o = s.Call(IOCTL_SERIAL_GET_PROPERTIES, nullptr, 0, buffer.data(), 64);
  EXPECT_EQ(o.status, STATUS_SUCCESS);
  EXPECT_EQ(o.information, 64u);
  SERIAL_COMMPROP expected{};
  expected.PacketLength = 64;
  expected.PacketVersion = 2;
  expected.ServiceMask = 1;
  expected.MaxBaud = 0x10000000;
  expected.ProvSubType = 1;
  expected.ProvCapabilities = 0xFF;
  expected.SettableParams = 0x7F;
  expected.SettableBaud = 0x1007FFFF;
  expected.SettableData = 0x000F;
  expected.SettableStopParity = 0x1F07;
  expected.CurrentRxQueue = 1000;
  EXPECT_EQ(buffer, Bytes(&expected, sizeof(expected)));

  std::vector<uint8_t> wmi;
  ASSERT_EQ(wdf::QueryWmiInstance(s.port->DeviceObject, kCommPropertiesGuid, 68, &wmi),
            STATUS_SUCCESS);
  std::vector<uint8_t> block = Bytes(&expected, sizeof(expected));
  block.insert(block.end(), 4, 0);
  EXPECT_EQ(wmi, block);
}

// The statistics count what was received and sent; clearing zeroes them and the WMI counters.
TEST(Statistics, CountAndClear) {
  ControlPort s;
  ASSERT_NE(s.port, nullptr);
  s.p.peer->Send("abc");
  auto write = std::make_unique<PendingIo>(s.m(), s.handle);
  write->Write("hello");
  ASSERT_TRUE(write->Wait(100));
  s.m().RunFor(Milliseconds(50));
  const auto stats = s.Get<SERIALPERF_STATS>(IOCTL_SERIAL_GET_STATS);
  EXPECT_EQ(stats.ReceivedCount, 3u);
  EXPECT_EQ(stats.TransmittedCount, 5u);
  EXPECT_EQ(stats.FrameErrorCount, 0u);
  EXPECT_EQ(stats.ParityErrorCount, 0u);
  const Outcome o = s.Call(IOCTL_SERIAL_CLEAR_STATS);
  EXPECT_EQ(o.status, STATUS_SUCCESS);
  EXPECT_EQ(o.information, 0u);
  const auto cleared = s.Get<SERIALPERF_STATS>(IOCTL_SERIAL_GET_STATS);
  EXPECT_EQ(Bytes(&cleared, sizeof(cleared)), std::vector<uint8_t>(24, 0));
  std::vector<uint8_t> wmi;
  ASSERT_EQ(wdf::QueryWmiInstance(s.port->DeviceObject, kPerformanceInformationGuid, 24, &wmi),
            STATUS_SUCCESS);
  EXPECT_EQ(wmi, std::vector<uint8_t>(24, 0));
}

// The modem status: on type 4 and later the request first waits the interrupt pipe's interval
// plus 2.3 ms (1.3 ms above type 10), or the measured RTS-to-CTS round trip from 500 us; reads
// that return at once skip the wait; earlier chips answer at once.
TEST(ModemStatus, WaitsForTheNextUartStateOnLaterChips) {
  struct Case {
    const char* what;
    int chip_type;
    ULONG round_trip;  // us, as measured
    bool return_at_once;
    ULONG delay;  // us: the stored wait
    bool waited;
  };
  const Case cases[] = {
      {"type 4", 4, 0, false, 3300, true},
      {"type 10", 10, 0, false, 3300, true},
      {"type 14", 14, 0, false, 2300, true},
      {"round trip 700 us", 4, 700, false, 700, true},
      {"round trip 500 us", 4, 500, false, 500, true},
      {"round trip 499 us", 4, 499, false, 3300, true},
      {"reads return at once", 4, 0, true, 3300, false},
      {"type 2", 2, 0, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ControlPort s(*hardware::profiles::ForChipType(c.chip_type), 0, Windows7());
    ASSERT_EQ(s.port->DriverType, c.chip_type);
    ASSERT_NE(s.port, nullptr);
    ASSERT_EQ(s.port->InterruptPipeInterval, 1);
    s.p.peer->SetCts(true);
    s.p.peer->SetDcd(true);
    s.m().RunFor(Milliseconds(20));
    const SERIAL_TIMEOUTS timeouts = c.return_at_once ? SERIAL_TIMEOUTS{MAXULONG, 0, 0, 0, 0}
                                                      : SERIAL_TIMEOUTS{MAXULONG, 1, 0, 0, 0};
    ASSERT_EQ(s.Set(IOCTL_SERIAL_SET_TIMEOUTS, timeouts).status, STATUS_SUCCESS);
    s.port->RtsCtsRoundTrip = c.round_trip;
    ULONG value = 0;
    const Ticks start = s.m().Now();
    const Outcome o = s.Call(IOCTL_SERIAL_GET_MODEMSTATUS, nullptr, 0, &value, sizeof(value));
    const Ticks elapsed = s.m().Now() - start;
    EXPECT_EQ(o.status, STATUS_SUCCESS);
    EXPECT_EQ(o.information, 4u);
    EXPECT_EQ(value, 0x90u) << "CTS and DCD";
    EXPECT_EQ(s.port->ModemStatusDelay, c.delay);
    if (c.waited) {
      EXPECT_GE(elapsed, Microseconds(c.delay));
      EXPECT_LE(elapsed, Microseconds(c.delay + 100));
    } else {
      EXPECT_LE(elapsed, Microseconds(100));
    }
  }
}

}  // namespace
}  // namespace vx::driver::test
