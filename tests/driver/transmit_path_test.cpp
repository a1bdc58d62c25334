// The transmit path as applications and the far end see it: write time-outs, the split into
// bulk-out transfers, the CTS hold and its release by a UART state, the bytes reported when a
// write times out with a transfer in flight, the immediate character and the XOFF counter.
#include <algorithm>
#include <string>
#include <vector>

#include "pending_io.h"
#include "receive_port.h"

namespace vx::driver::test {
namespace {

using machine::Milliseconds;
using machine::Ticks;

// A port on a type-4 chip with the product identity, opened for overlapped I/O, the far end
// matched to the chip's format.
struct TransmitPort {
  TransmitPort() : p(hardware::profiles::QR()) {
    handle = p.Open(FILE_FLAG_OVERLAPPED);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  }
  ~TransmitPort() { CloseHandle(handle); }

  void SetWriteTimeouts(ULONG multiplier, ULONG constant) {
    SERIAL_TIMEOUTS t{MAXULONG, 0, 0, multiplier, constant};
    EXPECT_TRUE(ReceivePort::SetTimeouts(handle, t)) << GetLastError();
  }
  void SetCtsHandshake() {
    SERIAL_HANDFLOW flow = p.port->HandFlow;
    flow.ControlHandShake |= SERIAL_CTS_HANDSHAKE;
    EXPECT_TRUE(
        ReceivePort::Control(handle, IOCTL_SERIAL_SET_HANDFLOW, &flow, sizeof(flow), nullptr, 0))
        << GetLastError();
  }
  void SetBaud(ULONG rate) {
    SERIAL_BAUD_RATE baud{rate};
    EXPECT_TRUE(
        ReceivePort::Control(handle, IOCTL_SERIAL_SET_BAUD_RATE, &baud, sizeof(baud), nullptr, 0))
        << GetLastError();
    p.MatchPeerToChip();
  }
  // Sizes of the bulk-out transfers the chip was sent from the record `from` on.
  std::vector<size_t> BulkOutSizes(size_t from = 0) {
    std::vector<size_t> sizes;
    const auto& records = p.bench.bus().log().records();
    for (size_t i = from; i < records.size(); ++i) {
      if (records[i].endpoint == p.chip.profile().bulk_out_endpoint) {
        sizes.push_back(records[i].data.size());
      }
    }
    return sizes;
  }
  size_t BusRecords() { return p.bench.bus().log().records().size(); }
  std::string Received() {
    const std::vector<uint8_t> bytes = p.peer->ReceivedBytes();
    return {bytes.begin(), bytes.end()};
  }
  machine::Machine& m() { return p.bench.machine; }

  ReceivePort p;
  HANDLE handle = INVALID_HANDLE_VALUE;
};

// A write held by CTS: the total time-out ends it with no byte sent, at the time the time-outs
// give (totals up to 20 ms run as 10 ms); without time-outs it waits until CTS rises, and the
// UART state that reports CTS releases it.
TEST(TransmitPath, AHeldWriteEndsByItsTotalTimeOutOrWhenCtsRises) {
  struct Case {
    ULONG multiplier, constant;
    Ticks expected;  // 0: no timer
  };
  const Case cases[] = {{0, 15, Milliseconds(10)},
                        {0, 21, Milliseconds(21)},
                        {1, 19, Milliseconds(10)},
                        {1, 20, Milliseconds(21)},
                        {0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.multiplier << " x 1 + " << c.constant);
    TransmitPort t;
    t.SetCtsHandshake();
    ASSERT_NE(t.p.port->TXHolding & SERIAL_TX_CTS, 0u);
    t.SetWriteTimeouts(c.multiplier, c.constant);
    PendingIo write(t.m(), t.handle);
    write.Write("A");
    if (c.expected != 0) {
      ASSERT_TRUE(write.Wait(1000));
      EXPECT_EQ(write.status, STATUS_TIMEOUT);
      EXPECT_EQ(write.information, 0u);
      EXPECT_GE(write.Elapsed(), c.expected);
      EXPECT_LE(write.Elapsed(), c.expected + Milliseconds(1));
      t.m().RunFor(Milliseconds(50));
      EXPECT_EQ(t.Received(), "");
      continue;
    }
    EXPECT_FALSE(write.Wait(2000));
    EXPECT_EQ(t.Received(), "");
    const Ticks raised = t.m().Now();
    t.p.peer->SetCts(true);
    ASSERT_TRUE(write.Wait(100));
    EXPECT_EQ(write.status, STATUS_SUCCESS);
    EXPECT_EQ(write.information, 1u);
    EXPECT_LE(write.done_at - raised, Milliseconds(5));
    t.m().RunFor(Milliseconds(10));
    EXPECT_EQ(t.Received(), "A");
  }
}

// A long write goes out in transfers of MaxBulkOutLength bytes, the last one shorter, and every
// byte arrives in order.
TEST(TransmitPath, TenThousandBytesGoOutInFortyTransfers) {
  TransmitPort t;
  t.SetBaud(57600);
  ASSERT_EQ(t.p.port->MaxBulkOutLength, 256u);
  ASSERT_EQ(t.p.port->BufferSize, 4096u);
  std::string data(10000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  const size_t from = t.BusRecords();
  PendingIo write(t.m(), t.handle);
  write.Write(data);
  ASSERT_TRUE(write.Wait(5000));
  EXPECT_EQ(write.status, STATUS_SUCCESS);
  EXPECT_EQ(write.information, 10000u);
  std::vector<size_t> expected(39, 256);
  expected.push_back(16);
  EXPECT_EQ(t.BulkOutSizes(from), expected);
  t.m().RunFor(Milliseconds(100));
  EXPECT_EQ(t.Received(), data);
  EXPECT_EQ(t.p.port->PerfStats.TransmittedCount, 10000u);
}

// A write that times out while one of its transfers is in flight reports that transfer's bytes as
// written; that transfer's late completion is not charged to the next write, which sends and
// reports all of its own bytes; the far end gets exactly what was reported, in order.
TEST(TransmitPath, ATimeOutWithATransferInFlightReportsItsBytesAndChargesNothingToTheNext) {
  TransmitPort t;
  t.SetBaud(9600);
  t.SetWriteTimeouts(0, 100);
  const std::string first(2000, 'x');
  PendingIo write(t.m(), t.handle);
  write.Write(first);
  ASSERT_TRUE(write.Wait(1000));
  EXPECT_EQ(write.status, STATUS_TIMEOUT);
  ASSERT_GT(write.information, 0u);
  ASSERT_LT(write.information, first.size());
  EXPECT_EQ(write.information % 256, 0u) << "whole transfers only";

  t.SetWriteTimeouts(0, 0);
  PendingIo next(t.m(), t.handle);
  next.Write("tail");
  ASSERT_TRUE(next.Wait(5000));
  EXPECT_EQ(next.status, STATUS_SUCCESS);
  EXPECT_EQ(next.information, 4u);
  // Every transfer sent for the first write, the one in flight at its time-out included.
  size_t sent = 0;
  for (size_t size : t.BulkOutSizes()) sent += size;
  EXPECT_EQ(write.information, sent - 4);
  t.m().RunFor(t.p.CharTime() * static_cast<Ticks>(write.information + 4) + Milliseconds(5));
  EXPECT_EQ(t.Received(), std::string(write.information, 'x') + "tail");
}

// The immediate character goes out ahead of a write in progress without being charged to it; a
// second one while the first is pending is refused.
TEST(TransmitPath, TheImmediateCharacterPassesAWriteAndASecondIsRefused) {
  TransmitPort t;
  t.SetBaud(9600);
  const std::string data(600, 'w');
  PendingIo write(t.m(), t.handle);
  write.Write(data);
  t.m().RunFor(Milliseconds(5));
  const UCHAR z = 'Z', y = 'Y';
  PendingIo first(t.m(), t.handle);
  first.Control(IOCTL_SERIAL_IMMEDIATE_CHAR, &z, 1);
  PendingIo second(t.m(), t.handle);
  second.Control(IOCTL_SERIAL_IMMEDIATE_CHAR, &y, 1);
  ASSERT_TRUE(second.done);
  EXPECT_EQ(second.error_at_once, ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(first.Wait(1000));
  EXPECT_EQ(first.status, STATUS_SUCCESS);
  ASSERT_TRUE(write.Wait(2000));
  EXPECT_EQ(write.status, STATUS_SUCCESS);
  EXPECT_EQ(write.information, data.size());
  t.m().RunFor(t.p.CharTime() * static_cast<Ticks>(data.size() + 1) + Milliseconds(5));
  const std::string received = t.Received();
  EXPECT_EQ(received.size(), data.size() + 1);
  EXPECT_EQ(std::count(received.begin(), received.end(), 'Z'), 1);
  EXPECT_EQ(std::count(received.begin(), received.end(), 'Y'), 0);
  // It follows the write's transfers the chip had taken, ahead of the write's later ones.
  const size_t at = received.find('Z');
  EXPECT_EQ(at % 256, 0u);
  EXPECT_GT(at, 0u);
  EXPECT_LT(at, data.size());
}

// An immediate character stuck behind a write whose transfer the chip holds (its FIFO full while
// CTS is low) ends at once when cancelled; once CTS rises its transfer still goes out, and its
// late completion does not finish the next immediate character, which ends with its own.
TEST(TransmitPath, ACancelledImmediateCharacterEndsAtOnceAndItsLateTransferFinishesNoOther) {
  TransmitPort t;
  t.SetBaud(9600);
  t.p.peer->SetCts(true);
  t.SetCtsHandshake();
  t.m().RunFor(Milliseconds(20));
  ASSERT_EQ(t.p.port->TXHolding & SERIAL_TX_CTS, 0u);
  PendingIo write(t.m(), t.handle);
  write.Write(std::string(2000, 'w'));
  t.m().RunFor(Milliseconds(30));
  t.p.peer->SetCts(false);
  t.m().RunFor(Milliseconds(400));  // the chip's FIFO fills; a write transfer waits in the pipe
  ASSERT_FALSE(write.done);

  const UCHAR z = 'Z', y = 'Y';
  PendingIo first(t.m(), t.handle);
  first.Control(IOCTL_SERIAL_IMMEDIATE_CHAR, &z, 1);
  EXPECT_FALSE(first.Wait(200));
  const Ticks cancelled = t.m().Now();
  ASSERT_TRUE(CancelIo(t.handle));
  ASSERT_TRUE(first.Wait(10));
  EXPECT_EQ(first.status, STATUS_CANCELLED);
  EXPECT_LE(first.done_at - cancelled, Milliseconds(1));
  ASSERT_TRUE(write.Wait(10));
  EXPECT_EQ(write.status, STATUS_CANCELLED);

  PendingIo second(t.m(), t.handle);
  second.Control(IOCTL_SERIAL_IMMEDIATE_CHAR, &y, 1);
  t.p.peer->SetCts(true);
  ASSERT_TRUE(second.Wait(2000));
  EXPECT_EQ(second.status, STATUS_SUCCESS);
  // It ended with its own transfer, not with the one of the cancelled character before it.
  Ticks z_done = -1, y_done = -1;
  for (const usb::TransferRecord& r : t.p.bench.bus().log().records()) {
    if (r.endpoint != t.p.chip.profile().bulk_out_endpoint || r.data.size() != 1) continue;
    if (r.data[0] == 'Z') z_done = r.completed;
    if (r.data[0] == 'Y') y_done = r.completed;
  }
  ASSERT_GE(z_done, 0);
  ASSERT_GT(y_done, z_done);
  EXPECT_GE(second.done_at, y_done);
  t.m().RunFor(Milliseconds(600));
  const std::string received = t.Received();
  ASSERT_GE(received.size(), 2u);
  EXPECT_EQ(received.substr(received.size() - 2), "ZY");
}

// The XOFF counter sends its character like a one-character write, then counts received
// characters: three endings — its count, its time-out, a new write.
TEST(TransmitPath, TheXoffCounterEndsByItsCountItsTimeOutOrANewWrite) {
  enum class End { kCount, kTimeOut, kWrite };
  struct Case {
    End end;
    ULONG timeout;
    NTSTATUS status;
    ULONG_PTR information;  // a time-out keeps the count of the character it sent
  };
  const Case cases[] = {{End::kCount, 0, STATUS_SUCCESS, 0},
                        {End::kTimeOut, 50, STATUS_SERIAL_COUNTER_TIMEOUT, 1},
                        {End::kWrite, 0, STATUS_SERIAL_MORE_WRITES, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.end));
    TransmitPort t;
    t.SetBaud(9600);
    SERIAL_XOFF_COUNTER counter{c.timeout, 3, 0x13};
    PendingIo xoff(t.m(), t.handle);
    xoff.Control(IOCTL_SERIAL_XOFF_COUNTER, &counter, sizeof(counter));
    t.m().RunFor(t.p.CharTime() + Milliseconds(2));
    ASSERT_EQ(t.Received(), "\x13") << "the counter's character went out";
    EXPECT_FALSE(xoff.done);
    switch (c.end) {
      case End::kCount:
        t.p.peer->Send("ab");
        t.m().RunFor(t.p.CharTime() * 2 + Milliseconds(5));
        EXPECT_FALSE(xoff.done) << "two of three characters";
        t.p.peer->Send("c");
        break;
      case End::kTimeOut:
        break;
      case End::kWrite: {
        PendingIo write(t.m(), t.handle);
        write.Write("w");
        ASSERT_TRUE(write.Wait(100));
        EXPECT_EQ(write.status, STATUS_SUCCESS);
        break;
      }
    }
    ASSERT_TRUE(xoff.Wait(1000));
    EXPECT_EQ(xoff.status, c.status);
    EXPECT_EQ(xoff.information, c.information);
    if (c.end == End::kTimeOut) {
      // Counting starts once the chip took the character, within the next frames.
      EXPECT_GE(xoff.Elapsed(), Milliseconds(50));
      EXPECT_LE(xoff.Elapsed(), Milliseconds(53));
    }
  }
}

// Cancelling a held write and a write queued behind it completes both as cancelled, with nothing
// sent, and leaves no character counted as queued.
TEST(TransmitPath, CancelledWritesLeaveNothingQueued) {
  TransmitPort t;
  t.SetCtsHandshake();
  PendingIo held(t.m(), t.handle);
  held.Write("first");
  PendingIo queued(t.m(), t.handle);
  queued.Write("second");
  t.m().RunFor(Milliseconds(5));
  EXPECT_EQ(t.p.port->TotalCharsQueued, 11);
  EXPECT_TRUE(CancelIo(t.handle));
  ASSERT_TRUE(held.Wait(10));
  ASSERT_TRUE(queued.Wait(10));
  EXPECT_EQ(held.status, STATUS_CANCELLED);
  EXPECT_EQ(queued.status, STATUS_CANCELLED);
  EXPECT_EQ(held.information, 0u);
  EXPECT_EQ(queued.information, 0u);
  EXPECT_EQ(t.p.port->TotalCharsQueued, 0);
  EXPECT_EQ(t.p.port->CurrentWriteRequest, nullptr);
  t.p.peer->SetCts(true);
  t.m().RunFor(Milliseconds(50));
  EXPECT_EQ(t.Received(), "");
}

// System sleep ends the current write as timed out (nothing of it was sent); the write queued
// behind it waits through the sleep and goes out after wake once CTS allows.
TEST(TransmitPath, SleepTimesOutTheCurrentWriteAndTheQueuedOneGoesOutAfterWake) {
  TransmitPort t;
  t.SetCtsHandshake();
  PendingIo held(t.m(), t.handle);
  held.Write("first");
  PendingIo queued(t.m(), t.handle);
  queued.Write("second");
  t.m().RunFor(Milliseconds(5));
  const Ticks sleep = t.m().Now();
  ASSERT_EQ(t.p.bench.pnp().SleepSystem(), STATUS_SUCCESS);
  ASSERT_TRUE(held.Wait(0));
  EXPECT_EQ(held.status, STATUS_TIMEOUT);
  EXPECT_EQ(held.information, 0u);
  EXPECT_LE(held.done_at - sleep, Milliseconds(1));
  EXPECT_FALSE(queued.done);
  ASSERT_EQ(t.p.bench.pnp().WakeSystem(), STATUS_SUCCESS);
  t.p.peer->SetCts(true);
  ASSERT_TRUE(queued.Wait(200));
  EXPECT_EQ(queued.status, STATUS_SUCCESS);
  EXPECT_EQ(queued.information, 6u);
  t.m().RunFor(t.p.CharTime() * 6 + Milliseconds(5));
  EXPECT_EQ(t.Received(), "second");
}

}  // namespace
}  // namespace vx::driver::test
