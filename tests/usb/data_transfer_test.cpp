// Bulk and interrupt transfers: packetizing, NAK and ready, frame bandwidth, polling intervals,
// stalls and pipe reset, cancel and abort, refusals.
#include <gtest/gtest.h>

#include "test_device.h"

namespace vx::usb::test {
namespace {

using machine::Microseconds;
using machine::Milliseconds;
using timing::kFrame;
using timing::kSof;
using timing::TransactionTime;

// Each test starts with an enumerated device that has endpoints for bulk IN, bulk OUT and
// interrupt IN. The tests make it ready with Feed or Ready, or force a handshake, and compare the
// ticks at which the bus asked it with the expected schedule.
class DataTransferTest : public BusTest {
 protected:
  void SetUp() override {
    h = PlugAndEnumerate(dev);
    ASSERT_NE(h, 0u);
  }
  // Rounds a time down to the start of its frame: the division drops the remainder and the
  // multiplication restores the scale. A time exactly on a boundary is returned unchanged.
  Ticks FrameStart(Ticks t) const { return t / kFrame * kFrame; }
  DeviceHandle h = 0;
};

TEST_F(DataTransferTest, BulkOutOfTwoHundredBytesGoesOutAs64_64_64_8) {
  RunToFrameOffset(Microseconds(50));
  const Ticks t0 = Now();
  const std::vector<uint8_t> data = Bytes(200);
  Captured c;
  ASSERT_TRUE(bus.SubmitWrite(h, kBulkOut, data, {}, Capture(c)).ok());
  m.RunUntilIdle();
  ASSERT_EQ(dev.out_packets.size(), 4u);
  std::vector<size_t> sizes;
  std::vector<uint8_t> joined;
  for (size_t i = 0; i < dev.out_packets.size(); ++i) {
    sizes.push_back(dev.out_packets[i].data.size());
    joined.insert(joined.end(), dev.out_packets[i].data.begin(), dev.out_packets[i].data.end());
    // Packets follow each other without a gap, so packet i starts after i full transactions. This
    // holds because the four packets fit in what is left of the frame; one that did not fit would
    // wait for the next frame.
    EXPECT_EQ(dev.out_packets[i].time, t0 + static_cast<Ticks>(i) * TransactionTime(64));
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{64, 64, 64, 8}));
  EXPECT_EQ(joined, data);
  EXPECT_EQ(c.status, kStatusSuccess);
  EXPECT_EQ(c.bytes, 200u);
  // The last packet carries 200 - 3 * 64 = 8 bytes and costs less wire time than a full one, so
  // the end is not simply four times the 64-byte transaction.
  EXPECT_EQ(c.time, t0 + 3 * TransactionTime(64) + TransactionTime(8));
}

// The device NAKs while empty; data made ready at a given time is fetched at the next
// opportunity: at once when the transaction fits the frame, else after the next SOF.
TEST_F(DataTransferTest, BulkInThatNaksUntilDataIsReadyCompletesAtTheRightTime) {
  // The first offset leaves ample room in the frame. The second leaves TransactionTime(64) - 1
  // ticks, one too few for a full packet, so the fetch must move to the next frame.
  struct Case {
    Ticks ready_offset;  // into a frame
    bool next_frame;
  };
  for (const Case& k :
       {Case{Microseconds(330), false}, Case{kFrame - TransactionTime(64) + 1, true}}) {
    SCOPED_TRACE(k.ready_offset);
    RunToFrameOffset(Microseconds(100));
    Captured c;
    ASSERT_TRUE(bus.SubmitRead(h, kBulkIn, 64, {}, Capture(c)).ok());
    // Three whole frames pass between the read and the data, which puts the first ask and its NAK
    // well before the data arrives.
    const Ticks ready_at = FrameStart(Now()) + 3 * kFrame + k.ready_offset;
    m.ScheduleEvent(ready_at, [&] { dev.Feed(kBulkIn, Bytes(64, 0x40)); });
    // The device is shared by both cases and in_asks keeps growing, so the check uses the
    // difference. Taking the count after the submit also shows that submitting does not itself ask
    // the device.
    const size_t asked_before = dev.in_asks.size();
    m.RunUntilIdle();
    // One NAK, then the packet: the bus does not poll a NAKing bulk endpoint.
    EXPECT_EQ(dev.in_asks.size(), asked_before + 2);
    EXPECT_EQ(c.status, kStatusSuccess);
    EXPECT_EQ(c.data, Bytes(64, 0x40));
    // A packet that no longer fits waits for the following frame and for its start-of-frame time;
    // otherwise it starts at the tick of the ready signal.
    const Ticks start = k.next_frame ? FrameStart(ready_at) + kFrame + kSof : ready_at;
    EXPECT_EQ(dev.in_asks.back().first, start);
    EXPECT_EQ(c.time, start + TransactionTime(64));
  }
}

// Ready signalled while the NAK is still on the wire is not lost: the packet is fetched right
// after the NAK transaction.
TEST_F(DataTransferTest, ReadySignalledDuringTheNakCounts) {
  RunToFrameOffset(Microseconds(100));
  const Ticks t0 = Now();
  Captured c;
  ASSERT_TRUE(bus.SubmitRead(h, kBulkIn, 64, {}, Capture(c)).ok());
  // One tick after the start, the NAK transaction is still under way, as it lasts
  // TransactionTime(0). The signal thus arrives before the bus has begun to wait for it.
  m.ScheduleEvent(t0 + 1, [&] { dev.Feed(kBulkIn, Bytes(4)); });
  m.RunUntilIdle();
  ASSERT_TRUE(c.done);
  ASSERT_EQ(dev.in_asks.size(), 2u);
  EXPECT_EQ(dev.in_asks[0].first, t0);
  EXPECT_EQ(dev.in_asks[1].first, t0 + TransactionTime(0));
  // The four bytes are fewer than a full packet, so they end the 64-byte read at once and no third
  // ask follows.
  EXPECT_EQ(c.time, t0 + TransactionTime(0) + TransactionTime(4));
}

TEST_F(DataTransferTest, BulkInEndsAtAShortPacketOrWhenTheLengthIsReached) {
  struct Case {
    // The asks show how the bus splits a read: each is the smaller of the packet size and the
    // bytes still wanted. For a length of 100 these are 64 and then 36, even though the device
    // holds 200 bytes.
    size_t available;
    size_t length;
    std::vector<size_t> asks;  // max_bytes of each transaction
    size_t bytes;
  };
  const std::vector<Case> cases = {
      {70, 256, {64, 64}, 70},    // 64 + short 6
      {200, 100, {64, 36}, 100},  // length reached; the last ask is only what is left
      {128, 128, {64, 64}, 128},  // exact multiple: no extra transaction
      {0, 64, {64}, 0},           // zero-length packet ends it at once
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.available);
    // A new device for each case starts with an empty in_asks, so the list can be compared as a
    // whole.
    TestDevice d;
    const DeviceHandle dh = PlugAndEnumerate(d);
    d.Feed(kBulkIn, Bytes(k.available));
    // An empty endpoint answers with a zero-length packet instead of NAK.
    if (k.available == 0) d.force[kBulkIn] = Handshake::kAck;
    Captured c;
    ASSERT_TRUE(bus.SubmitRead(dh, kBulkIn, k.length, {}, Capture(c)).ok());
    m.RunUntilIdle();
    std::vector<size_t> asks;
    for (const auto& [time, max] : d.in_asks) asks.push_back(max);
    EXPECT_EQ(asks, k.asks);
    EXPECT_EQ(c.status, kStatusSuccess);
    EXPECT_EQ(c.bytes, k.bytes);
    EXPECT_EQ(c.data, Bytes(k.bytes));
    // The device is local to the loop body and the bus still works with it, so it is unplugged and
    // the bus is run until idle before it goes out of scope.
    bus.Unplug(bus.Info(dh)->port);
    m.RunUntilIdle();
  }
}

TEST_F(DataTransferTest, BulkBandwidthIsNineteenFullPacketsPerFrame) {
  dev.Feed(kBulkIn, Bytes(64 * 40));
  // At offset 0 the start-of-frame time is still to come, so the first frame offers its full
  // bandwidth and the first packet starts at kSof.
  RunToFrameOffset(0);
  const Ticks frame0 = Now();
  Captured c;
  ASSERT_TRUE(bus.SubmitRead(h, kBulkIn, 64 * 40, {}, Capture(c)).ok());
  m.RunUntilIdle();
  EXPECT_EQ(c.bytes, 64u * 40);
  std::map<Ticks, int> per_frame;
  // Each ask is counted under the start of its frame. Forty packets at 19 per frame give 19 + 19 +
  // 2, so the read ends two transactions into the third frame.
  for (const auto& [time, max] : dev.in_asks) ++per_frame[FrameStart(time)];
  EXPECT_EQ(per_frame,
            (std::map<Ticks, int>{{frame0, 19}, {frame0 + kFrame, 19}, {frame0 + 2 * kFrame, 2}}));
  EXPECT_EQ(dev.in_asks.front().first, frame0 + kSof);
  EXPECT_EQ(c.time, frame0 + 2 * kFrame + kSof + 2 * TransactionTime(64));
}

// At equal times the interrupt poll goes first, then the control transfer's stages, then bulk.
TEST_F(DataTransferTest, InterruptPollsAndControlStagesGoBeforeBulkPackets) {
  dev.vendor = [](const SetupPacket&, std::span<const uint8_t>) -> std::optional<ControlReply> {
    return ControlReply{Handshake::kAck, {1, 2}, 0};
  };
  dev.Feed(kBulkIn, Bytes(64 * 40));
  dev.Feed(kInterruptIn, Bytes(10));
  RunToFrameOffset(0);
  while ((Now() / kFrame) % 4 != 0) m.RunFor(kFrame);  // a polling frame of the endpoint
  // Frame numbers divisible by 4 are where this endpoint's polls fall. In another frame the
  // interrupt read would wait and the control transfer would rightly go first.
  const Ticks frame = Now();
  Captured bulk, interrupt, control;
  // The reads are submitted in the reverse of the expected order, with bulk first and interrupt
  // last. The order on the wire can then only come from priority, not from the order of
  // submission.
  ASSERT_TRUE(bus.SubmitRead(h, kBulkIn, 64 * 40, {}, Capture(bulk)).ok());
  ASSERT_TRUE(bus.SubmitControl(h, SetupPacket{0xC0, 1, 0, 0, 2}, {}, {}, Capture(control)).ok());
  ASSERT_TRUE(bus.SubmitRead(h, kInterruptIn, 10, {}, Capture(interrupt)).ok());
  m.RunUntilIdle();
  ASSERT_GE(dev.in_endpoints.size(), 2u);
  EXPECT_EQ(dev.in_endpoints[0], kInterruptIn);
  EXPECT_EQ(dev.in_asks[0].first, frame + kSof);
  EXPECT_EQ(interrupt.time, frame + kSof + TransactionTime(10));
  ASSERT_FALSE(dev.requests.empty());
  EXPECT_EQ(dev.requests.back().time, interrupt.time);
  const Ticks control_end =
      interrupt.time + timing::kSetupStage + TransactionTime(2) + timing::kStatusStage;
  EXPECT_EQ(control.time, control_end);
  // The control transfer's data packet is not among in_endpoints, so the second entry is the first
  // bulk packet. It starts only when the status stage is over: bulk does not slip in between the
  // control stages.
  EXPECT_EQ(dev.in_endpoints[1], kBulkIn);
  EXPECT_EQ(dev.in_asks[1].first, control_end);
  EXPECT_EQ(bulk.bytes, 64u * 40);
}

// Interrupt endpoints are polled once every bInterval frames (rounded down to a power of two):
// data made ready between polls waits for the next poll.
TEST_F(DataTransferTest, InterruptEndpointsArePolledAtTheirInterval) {
  // The period is the interval rounded down to a power of two, so 10 becomes 8. It is held between
  // 1 and 32: an interval of 0 gives 1, and 255 gives 32 instead of 128.
  struct Case {
    uint8_t interval;
    int64_t period;
  };
  for (const Case& k : {Case{4, 4}, Case{10, 8}, Case{1, 1}, Case{0, 1}, Case{255, 32}}) {
    SCOPED_TRACE(static_cast<int>(k.interval));
    TestDevice d;
    d.configuration = ConfigurationBuilder()
                          .Interface(0, 0, 0xFF)
                          .Endpoint(kInterruptIn, EndpointType::kInterrupt, 16, k.interval)
                          .Build();
    const DeviceHandle dh = PlugAndEnumerate(d);
    ASSERT_NE(dh, 0u);
    // Half a frame in, this frame's poll slot has passed, so the first poll falls in a later
    // frame.
    RunToFrameOffset(Microseconds(500));
    Captured c;
    ASSERT_TRUE(bus.SubmitRead(dh, kInterruptIn, 10, {}, Capture(c)).ok());
    // Ready after the first poll, which answers NAK.
    const Ticks ready_at = Now() + k.period * kFrame + Microseconds(1'200);
    m.ScheduleEvent(ready_at, [&] { d.Feed(kInterruptIn, Bytes(10)); });
    m.RunUntilIdle();
    // Poll slots that pass before the device signals ready cause no ask. With period 1 and a
    // submit in frame 5, the first ask is in frame 6, the data is ready in frame 7 and the second
    // ask is in frame 8.
    ASSERT_EQ(d.in_asks.size(), 2u);
    for (const auto& [time, max] : d.in_asks) {
      EXPECT_EQ((time - kSof) % kFrame, 0) << "polls open the frame";
      EXPECT_EQ((time / kFrame) % k.period, 0) << "polls fall on the interval";
    }
    const int64_t first = d.in_asks[0].first / kFrame;
    const int64_t second = d.in_asks[1].first / kFrame;
    // Rounds up to the first frame that starts at or after the data became ready, since a poll
    // opens its frame and that of a frame already running has been missed.
    const int64_t ready_frame = (ready_at + kFrame - 1) / kFrame;
    // The ready frame is rounded up to a multiple of the period, but the next poll is never sooner
    // than one period after the first. With period 4 and a submit in frame 5, the first poll is in
    // frame 8, the data is ready in frame 10, ready_frame is 11 and the second poll is in frame
    // 12.
    EXPECT_EQ(second,
              std::max(first + k.period, (ready_frame + k.period - 1) / k.period * k.period));
    EXPECT_EQ(c.bytes, 10u);
    EXPECT_EQ(c.time, d.in_asks[1].first + TransactionTime(10));
    bus.Unplug(bus.Info(dh)->port);
    m.RunUntilIdle();
  }
}

TEST_F(DataTransferTest, AStallHaltsTheEndpointUntilThePipeIsReset) {
  dev.force[kBulkIn] = Handshake::kStall;
  Captured stalled, queued;
  ASSERT_TRUE(bus.SubmitRead(h, kBulkIn, 64, {}, Capture(stalled)).ok());
  ASSERT_TRUE(bus.SubmitRead(h, kBulkIn, 64, {}, Capture(queued)).ok());
  m.RunUntilIdle();
  EXPECT_EQ(stalled.status, kStatusUnsuccessful);
  EXPECT_EQ(queued.status, kStatusUnsuccessful);
  EXPECT_TRUE(bus.IsHalted(h, kBulkIn));
  EXPECT_EQ(dev.in_asks.size(), 1u);  // the queued read never reached the device

  Captured refused;
  // A halted endpoint still accepts the submission. The failure arrives through the callback, so a
  // caller that looks only at the SubmitResult would miss it.
  ASSERT_TRUE(bus.SubmitRead(h, kBulkIn, 64, {}, Capture(refused)).ok());
  m.RunUntilIdle();
  EXPECT_EQ(refused.status, kStatusUnsuccessful);
  EXPECT_EQ(dev.in_asks.size(), 1u);

  // The device must stop stalling before the pipe is used again, or the next read would halt the
  // endpoint once more. The recorded requests are cleared so that only the reset's own request is
  // left to check.
  dev.force.erase(kBulkIn);
  dev.requests.clear();
  Captured reset;
  ASSERT_TRUE(bus.ResetPipe(h, kBulkIn, Capture(reset)).ok());
  // The halt is lifted on the bus within the ResetPipe call, before the request to the device has
  // run. The callback reports the end of that request.
  EXPECT_FALSE(bus.IsHalted(h, kBulkIn));
  m.RunUntilIdle();
  EXPECT_EQ(reset.status, kStatusSuccess);
  ASSERT_EQ(dev.requests.size(), 1u);
  // The request goes to the endpoint as recipient (0x02) and carries the endpoint's address,
  // direction bit included, in wIndex.
  EXPECT_EQ(dev.requests[0].setup,
            (SetupPacket{0x02, request::kClearFeature, kFeatureEndpointHalt, kBulkIn, 0}));

  dev.Feed(kBulkIn, Bytes(5));
  Captured after;
  ASSERT_TRUE(bus.SubmitRead(h, kBulkIn, 64, {}, Capture(after)).ok());
  m.RunUntilIdle();
  EXPECT_EQ(after.status, kStatusSuccess);
  EXPECT_EQ(after.bytes, 5u);
}

TEST_F(DataTransferTest, AStalledBulkOutFailsHaltsTheEndpointAndFailsTheWriteQueuedBehind) {
  dev.force[kBulkOut] = Handshake::kStall;
  Captured stalled, queued;
  ASSERT_TRUE(bus.SubmitWrite(h, kBulkOut, Bytes(100), {}, Capture(stalled)).ok());
  ASSERT_TRUE(bus.SubmitWrite(h, kBulkOut, Bytes(10), {}, Capture(queued)).ok());
  m.RunUntilIdle();
  EXPECT_EQ(stalled.calls, 1);
  EXPECT_EQ(stalled.status, kStatusUnsuccessful);
  // The write would have gone out as 64 and 36 bytes, but the stalled first packet does not count
  // as moved, so the result is 0 bytes.
  EXPECT_EQ(stalled.bytes, 0u);
  EXPECT_EQ(queued.status, kStatusUnsuccessful);
  EXPECT_TRUE(bus.IsHalted(h, kBulkOut));

  dev.force.erase(kBulkOut);
  Captured reset, after;
  ASSERT_TRUE(bus.ResetPipe(h, kBulkOut, Capture(reset)).ok());
  m.RunUntilIdle();
  ASSERT_TRUE(bus.SubmitWrite(h, kBulkOut, Bytes(10), {}, Capture(after)).ok());
  m.RunUntilIdle();
  EXPECT_EQ(after.status, kStatusSuccess);
  EXPECT_EQ(after.bytes, 10u);
  // The only packet the device took is the one written after the reset. The reset does not revive
  // the two writes that failed before it.
  ASSERT_EQ(dev.out_packets.size(), 1u);
  EXPECT_EQ(dev.out_packets[0].data, Bytes(10));
}

TEST_F(DataTransferTest, ADeviceSendingMoreThanAskedFailsTheTransfer) {
  struct Babbler : TestDevice {
    // The reply is one byte longer than asked, 65 for an ask of 64. The bus treats this as a
    // failure and halts the endpoint as it does for a stall, rather than cutting the data as in a
    // control request.
    InReply In(uint8_t, size_t max_bytes) override {
      return InReply{Handshake::kAck, std::vector<uint8_t>(max_bytes + 1, 0xEE)};
    }
  } d;
  const DeviceHandle dh = PlugAndEnumerate(d);
  Captured c;
  ASSERT_TRUE(bus.SubmitRead(dh, kBulkIn, 64, {}, Capture(c)).ok());
  m.RunUntilIdle();
  EXPECT_EQ(c.status, kStatusUnsuccessful);
  EXPECT_TRUE(bus.IsHalted(dh, kBulkIn));
}

TEST_F(DataTransferTest, CancelCompletesWithTheBytesMovedSoFar) {
  dev.Feed(kBulkIn, Bytes(64));
  Captured c;
  // The length is two full packets, so the 64 bytes already fed do not end the read: a full packet
  // is not a short one, and the transfer stays pending for the rest.
  SubmitResult s = bus.SubmitRead(h, kBulkIn, 128, {}, Capture(c));
  ASSERT_TRUE(s.ok());
  m.RunFor(Milliseconds(5));  // 64 bytes arrive, then the device NAKs
  ASSERT_FALSE(c.done);
  const Ticks at = Now();
  EXPECT_TRUE(bus.Cancel(s.id));
  m.RunUntilIdle();
  EXPECT_EQ(c.status, kStatusCancelled);
  EXPECT_EQ(c.bytes, 64u);
  EXPECT_EQ(c.data, Bytes(64));
  EXPECT_EQ(c.time, at);
  // Once the completion has been delivered the id names no pending transfer, so a late Cancel
  // changes nothing and returns false.
  EXPECT_FALSE(bus.Cancel(s.id));
  // Data that becomes ready later goes to the next read, not the cancelled one.
  dev.Feed(kBulkIn, Bytes(3, 0x90));
  Captured next;
  ASSERT_TRUE(bus.SubmitRead(h, kBulkIn, 64, {}, Capture(next)).ok());
  m.RunUntilIdle();
  EXPECT_EQ(next.data, Bytes(3, 0x90));
  EXPECT_EQ(c.calls, 1);
}

TEST_F(DataTransferTest, AbortCancelsEveryPendingTransferOfTheEndpointOnly) {
  Captured a, b, other;
  ASSERT_TRUE(bus.SubmitRead(h, kBulkIn, 64, {}, Capture(a)).ok());
  ASSERT_TRUE(bus.SubmitRead(h, kBulkIn, 64, {}, Capture(b)).ok());
  ASSERT_TRUE(bus.SubmitRead(h, kInterruptIn, 16, {}, Capture(other)).ok());
  m.RunFor(Milliseconds(10));
  // The return value counts the transfers cancelled by this call. The second call finds none,
  // although the callbacks of the first have not run yet.
  EXPECT_EQ(bus.AbortEndpoint(h, kBulkIn), 2u);
  EXPECT_EQ(bus.AbortEndpoint(h, kBulkIn), 0u);
  m.RunFor(Milliseconds(10));
  EXPECT_EQ(a.status, kStatusCancelled);
  EXPECT_EQ(b.status, kStatusCancelled);
  EXPECT_FALSE(other.done);
}

TEST_F(DataTransferTest, TransfersTimeOutWithWhatTheyMoved) {
  // A blocked OUT endpoint answers NAK, and the IN endpoint has no data, so both transfers wait
  // until their own time-out. They end 15 ms apart, each measured from its submission.
  dev.out_blocked[kBulkOut] = true;
  const Ticks t0 = Now();
  Captured in, out;
  ASSERT_TRUE(bus.SubmitRead(h, kBulkIn, 64, {Milliseconds(20)}, Capture(in)).ok());
  ASSERT_TRUE(bus.SubmitWrite(h, kBulkOut, Bytes(10), {Milliseconds(35)}, Capture(out)).ok());
  m.RunUntilIdle();
  EXPECT_EQ(in.status, kStatusIoTimeout);
  EXPECT_EQ(in.time, t0 + Milliseconds(20));
  EXPECT_EQ(out.status, kStatusIoTimeout);
  EXPECT_EQ(out.bytes, 0u);
  EXPECT_EQ(out.time, t0 + Milliseconds(35));
}

TEST_F(DataTransferTest, ANakedOutPacketIsSentAgainWhenTheDeviceHasRoom) {
  dev.out_blocked[kBulkOut] = true;
  Captured c;
  ASSERT_TRUE(bus.SubmitWrite(h, kBulkOut, Bytes(100), {}, Capture(c)).ok());
  m.RunFor(Milliseconds(3));
  EXPECT_TRUE(dev.out_packets.empty());
  // Room is made before the signal, because the bus asks again only after Ready and would
  // otherwise meet another NAK. Clearing the flag alone would not wake the write.
  dev.out_blocked[kBulkOut] = false;
  dev.Ready(kBulkOut);
  m.RunUntilIdle();
  ASSERT_EQ(dev.out_packets.size(), 2u);
  EXPECT_EQ(dev.out_packets[0].data, Bytes(64));
  // The NAKed packet is sent again whole, and the next one goes on at byte 64. Its 36 bytes are
  // the tail of Bytes(100), so nothing was skipped or sent twice.
  EXPECT_EQ(dev.out_packets[1].data, Bytes(36, 64));
  EXPECT_EQ(c.bytes, 100u);
}

TEST_F(DataTransferTest, PendingTransfersAreListedAsFarAsTheyWentWithTheirOutData) {
  dev.out_blocked[kBulkOut] = true;
  const Ticks t0 = Now();
  Captured in, out;
  const SubmitResult read = bus.SubmitRead(h, kBulkIn, 64, {}, Capture(in));
  const SubmitResult write = bus.SubmitWrite(h, kBulkOut, Bytes(100), {}, Capture(out));
  ASSERT_TRUE(read.ok() && write.ok());
  m.RunFor(Milliseconds(3));
  // This is a snapshot taken in order of submission. It keeps the state of this moment while the
  // transfers go on to complete.
  std::vector<TransferRecord> pending = bus.Pending();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].id, read.id);
  EXPECT_EQ(pending[0].endpoint, kBulkIn);
  EXPECT_TRUE(pending[0].out_data.empty());
  EXPECT_EQ(pending[1].id, write.id);
  EXPECT_EQ(pending[1].endpoint, kBulkOut);
  EXPECT_EQ(pending[1].out_data, Bytes(100));
  for (const TransferRecord& r : pending) {
    EXPECT_EQ(r.status, kStatusPending);
    EXPECT_EQ(r.submitted, t0);
    // Both were submitted at t0 but share one wire. The read's NAK takes TransactionTime(0), and
    // the write's first transaction starts after it, so submitted and started differ for the
    // write.
    EXPECT_EQ(r.started, t0 + (r.id == read.id ? 0 : TransactionTime(0)));
    // A completion time of -1 marks a record that has not ended, so it must not be read as a time.
    EXPECT_EQ(r.completed, -1);
    EXPECT_TRUE(r.data.empty());
    ASSERT_EQ(r.packets.size(), 1u);  // one NAKed transaction
    EXPECT_EQ(r.packets[0].handshake, Handshake::kNak);
  }

  dev.Feed(kBulkIn, Bytes(5));
  dev.out_blocked[kBulkOut] = false;
  dev.Ready(kBulkOut);
  m.RunUntilIdle();
  EXPECT_TRUE(bus.Pending().empty());
  // The five-byte read needs one short packet and ends before the write's two packets are through,
  // so the write is the last record in the log.
  const TransferRecord& sent = bus.log().records().back();
  EXPECT_EQ(sent.id, write.id);
  EXPECT_EQ(sent.data, Bytes(100));
  EXPECT_EQ(sent.out_data, Bytes(100));
  EXPECT_EQ(sent.completed, out.time);
}

TEST_F(DataTransferTest, AnEmptyWriteSendsOneZeroLengthPacket) {
  Captured c;
  // An empty write is a valid transfer that the device sees as a packet without data, unlike a
  // read of length 0, which is refused.
  ASSERT_TRUE(bus.SubmitWrite(h, kBulkOut, {}, {}, Capture(c)).ok());
  m.RunUntilIdle();
  ASSERT_EQ(dev.out_packets.size(), 1u);
  EXPECT_TRUE(dev.out_packets[0].data.empty());
  EXPECT_EQ(c.status, kStatusSuccess);
  EXPECT_EQ(c.bytes, 0u);
}

TEST_F(DataTransferTest, BadTransfersAreRefusedAtOnce) {
  const std::vector<uint8_t> data = Bytes(4);
  struct Case {
    const char* name;
    // Each case holds its call as a function, so it runs inside the loop under its own trace name
    // and the reads, writes and pipe resets share the same checks.
    std::function<SubmitResult()> submit;
    Status status;
  };
  const std::vector<Case> cases = {
      {"read from an OUT endpoint", [&] { return bus.SubmitRead(h, kBulkOut, 4, {}, {}); },
       kStatusInvalidParameter},
      {"read from an unknown endpoint", [&] { return bus.SubmitRead(h, 0x85, 4, {}, {}); },
       kStatusInvalidParameter},
      {"read from the default pipe", [&] { return bus.SubmitRead(h, 0x80, 4, {}, {}); },
       kStatusInvalidParameter},
      {"read of nothing", [&] { return bus.SubmitRead(h, kBulkIn, 0, {}, {}); },
       kStatusInvalidParameter},
      {"read too long",
       [&] { return bus.SubmitRead(h, kBulkIn, timing::kMaxTransferLength + 1, {}, {}); },
       kStatusInvalidParameter},
      {"negative time-out", [&] { return bus.SubmitRead(h, kBulkIn, 4, {-Milliseconds(1)}, {}); },
       kStatusInvalidParameter},
      {"write to an IN endpoint", [&] { return bus.SubmitWrite(h, kBulkIn, data, {}, {}); },
       kStatusInvalidParameter},
      {"write to the default pipe", [&] { return bus.SubmitWrite(h, 0x00, data, {}, {}); },
       kStatusInvalidParameter},
      {"unknown device", [&] { return bus.SubmitWrite(h + 7, kBulkOut, data, {}, {}); },
       kStatusNoSuchDevice},
      {"reset of the default pipe", [&] { return bus.ResetPipe(h, 0x00, {}); },
       kStatusInvalidParameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SubmitResult r = c.submit();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.id, 0u);
  }
  m.RunUntilIdle();
  // Running the machine first gives any wrongly queued transfer the chance to reach the device, so
  // the empty lists show that the refusals left nothing behind.
  EXPECT_TRUE(dev.in_asks.empty());
  EXPECT_TRUE(dev.out_packets.empty());
}

TEST_F(DataTransferTest, SetInterfaceSwitchesThePipesToTheNewSetting) {
  TestDevice d;
  // The two alternate settings of interface 0 share no endpoint, so the switch must both remove a
  // pipe and add one.
  d.configuration = ConfigurationBuilder()
                        .Interface(0, 0, 0xFF)
                        .Endpoint(kBulkIn, EndpointType::kBulk, 64)
                        .Interface(0, 1, 0xFF)
                        .Endpoint(0x84, EndpointType::kBulk, 32)
                        .Build();
  const DeviceHandle dh = PlugAndEnumerate(d);
  ASSERT_TRUE(bus.Endpoint(dh, kBulkIn).has_value());
  Captured pending, done;
  // No data is ever fed for this read, so only the change of setting can end it.
  ASSERT_TRUE(bus.SubmitRead(dh, kBulkIn, 64, {}, Capture(pending)).ok());
  // The recipient is an interface (0x01), wValue 1 selects the alternate setting and wIndex 0 the
  // interface. The bus acts on this ordinary control request by replacing its own pipes, with no
  // separate call.
  ASSERT_TRUE(bus.SubmitControl(dh, SetupPacket{0x01, request::kSetInterface, 1, 0, 0}, {}, {},
                                Capture(done))
                  .ok());
  m.RunUntilIdle();
  EXPECT_EQ(done.status, kStatusSuccess);
  EXPECT_EQ(pending.status, kStatusCancelled);
  EXPECT_FALSE(bus.Endpoint(dh, kBulkIn).has_value());
  ASSERT_TRUE(bus.Endpoint(dh, 0x84).has_value());
  EXPECT_EQ(bus.Endpoint(dh, 0x84)->max_packet_size(), 32);
  EXPECT_EQ(bus.AlternateSetting(dh, 0), 1);
}

}  // namespace
}  // namespace vx::usb::test
