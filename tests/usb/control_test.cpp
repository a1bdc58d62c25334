// Control transfers on the default pipe: timing, time-outs, stalls, NAKs, data stages,
// refusals and what the bus records.
#include <gtest/gtest.h>

#include "test_device.h"

namespace vx::usb::test {
namespace {

using machine::Microseconds;
using machine::Milliseconds;

// Bit 0x80 of the first byte is the direction, so 0xC0 asks for data from the device and 0x40 does
// not. The last field is wLength: the read has a two-byte data stage, the write has none.
constexpr SetupPacket kVendorRead{0xC0, 0x01, 0x8484, 0, 2};
constexpr SetupPacket kVendorWrite{0x40, 0x01, 0x0404, 0x0012, 0};

// Each test starts with one enumerated device and sends its requests to the handle h. A test
// scripts the device through its vendor handler, submits, runs virtual time forward and then
// compares the captured completion with the log or with what the device saw.
class ControlTest : public BusTest {
 protected:
  void SetUp() override {
    h = PlugAndEnumerate(dev);
    ASSERT_NE(h, 0u);
    // Enumeration has already sent requests to the device. Clearing them lets the tests index
    // dev.requests from 0 and expect it to be empty when a request was refused.
    dev.requests.clear();
  }
  // Replaces the vendor handler with one that gives the same reply to every vendor request,
  // whatever its setup packet says. The lambda captures by value because it runs later, when the
  // arguments of this call are gone.
  void Answer(Handshake handshake, std::vector<uint8_t> data = {}, Ticks processing = 0) {
    dev.vendor = [=](const SetupPacket&, std::span<const uint8_t>) -> std::optional<ControlReply> {
      return ControlReply{handshake, data, processing};
    };
  }
  DeviceHandle h = 0;
};

// A request the device never answers ends at exactly the time-out, whether the device is silent
// or keeps answering NAK.
TEST_F(ControlTest, AnUnansweredRequestTimesOutAtExactlyTheRelativeTimeOut) {
  // Silence and NAK are different handshakes, but neither finishes the request, so both must lead
  // to the same status at the same tick.
  for (Handshake silence : {Handshake::kNoResponse, Handshake::kNak}) {
    SCOPED_TRACE(static_cast<int>(silence));
    Answer(silence);
    RunToFrameOffset(Microseconds(250));
    Captured c;
    const Ticks t0 = Now();
    ASSERT_TRUE(bus.SubmitControl(h, kVendorRead, {}, {Milliseconds(150)}, Capture(c)).ok());
    m.RunUntilIdle();
    ASSERT_TRUE(c.done);
    EXPECT_EQ(c.calls, 1);
    EXPECT_EQ(c.status, kStatusIoTimeout);
    EXPECT_EQ(c.bytes, 0u);
    // A tick is 0.1 us, so 150 ms are 150 * 10'000 = 1'500'000 ticks. The literal checks the unit
    // as well, which Milliseconds(150) on both sides could not do.
    EXPECT_EQ(c.time, t0 + 1'500'000);
    const TransferRecord& r = bus.log().records().back();
    EXPECT_EQ(r.status, kStatusIoTimeout);
    EXPECT_EQ(r.submitted, t0);
    EXPECT_EQ(r.completed, t0 + Milliseconds(150));
    // The pipe is free again: the next request goes through.
    Answer(Handshake::kAck, {0x5A, 0xA5});
    Captured next;
    ASSERT_TRUE(bus.SubmitControl(h, kVendorRead, {}, {Milliseconds(150)}, Capture(next)).ok());
    m.RunUntilIdle();
    EXPECT_EQ(next.status, kStatusSuccess);
    EXPECT_EQ(next.data, (std::vector<uint8_t>{0x5A, 0xA5}));
  }
}

TEST_F(ControlTest, WithoutATimeOutAnUnansweredRequestWaitsUntilCancelled) {
  Answer(Handshake::kNoResponse);
  Captured c;
  // The result is kept because its id is the only handle by which the transfer can be cancelled
  // later.
  SubmitResult s = bus.SubmitControl(h, kVendorRead, {}, {}, Capture(c));
  ASSERT_TRUE(s.ok());
  m.RunFor(machine::Seconds(30));
  EXPECT_FALSE(c.done);
  // The first Cancel settles the outcome, and the callback runs only once the machine does. That
  // event is due at the current instant, so the completion still carries the time of the Cancel
  // call.
  const Ticks cancelled_at = Now();
  EXPECT_TRUE(bus.Cancel(s.id));
  EXPECT_FALSE(bus.Cancel(s.id));  // already completing
  EXPECT_FALSE(c.done);            // never inside the call
  m.RunUntilIdle();
  EXPECT_EQ(c.status, kStatusCancelled);
  EXPECT_EQ(c.time, cancelled_at);
  EXPECT_EQ(c.calls, 1);
}

TEST_F(ControlTest, AStalledRequestFailsAndTheDefaultPipeKeepsWorking) {
  Answer(Handshake::kStall);
  Captured c;
  ASSERT_TRUE(bus.SubmitControl(h, kVendorRead, {}, {Milliseconds(150)}, Capture(c)).ok());
  m.RunUntilIdle();
  EXPECT_EQ(c.status, kStatusUnsuccessful);
  EXPECT_EQ(c.bytes, 0u);
  // A stall on the default pipe ends just that request. The next one is submitted without any
  // ResetPipe, which refuses endpoint 0, whereas a stalled bulk endpoint stays halted until it is
  // reset.
  EXPECT_FALSE(bus.IsHalted(h, 0x00));
  EXPECT_EQ(bus.log().records().back().packets.back().handshake, Handshake::kStall);

  Answer(Handshake::kAck, {1, 2});
  Captured next;
  ASSERT_TRUE(bus.SubmitControl(h, kVendorRead, {}, {Milliseconds(150)}, Capture(next)).ok());
  m.RunUntilIdle();
  EXPECT_EQ(next.status, kStatusSuccess);
  EXPECT_EQ(next.bytes, 2u);
}

// Wire time: setup stage, data packets, the device's processing, status stage.
TEST_F(ControlTest, ARequestTakesItsStagesWireTimePlusTheDevicesProcessing) {
  // The data_stage field is the wire time expected for the data packets alone. The setup stage,
  // the processing time and the status stage are the same terms for each case and are added in the
  // final check.
  struct Case {
    SetupPacket setup;
    std::vector<uint8_t> answer;
    Ticks processing;
    Ticks data_stage;
  };
  const std::vector<Case> cases = {
      {kVendorWrite, {}, 0, 0},
      {kVendorRead, {7, 8}, 0, timing::TransactionTime(2)},
      {kVendorRead, {7, 8}, Microseconds(300), timing::TransactionTime(2)},
      // Twenty bytes on an eight-byte default pipe: 8 + 8 + 4.
      {SetupPacket{0xC0, 0x05, 0, 0, 20}, Bytes(20), 0,
       2 * timing::TransactionTime(8) + timing::TransactionTime(4)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.setup.wLength);
    Answer(Handshake::kAck, k.answer, k.processing);
    // Starting early in a frame leaves room for every stage of these cases, so the expected time
    // needs no term for waiting on the next frame. The same test started near a frame's end would
    // come out later.
    RunToFrameOffset(Microseconds(100));
    const Ticks t0 = Now();
    Captured c;
    ASSERT_TRUE(bus.SubmitControl(h, k.setup, {}, {}, Capture(c)).ok());
    m.RunUntilIdle();
    EXPECT_EQ(c.status, kStatusSuccess);
    EXPECT_EQ(c.data, k.answer);
    // For the twenty-byte case the data stage is two packets of 8 bytes and one of 4, each costed
    // separately, because a transaction's time depends on its payload. The device's processing is
    // counted once per request, not per packet.
    EXPECT_EQ(c.time,
              t0 + timing::kSetupStage + k.data_stage + k.processing + timing::kStatusStage);
  }
}

TEST_F(ControlTest, AStageThatDoesNotFitTheFrameWaitsForTheNextOne) {
  Answer(Handshake::kAck, {1, 2});
  // Leave less room than a setup stage before the end of the frame.
  RunToFrameOffset(timing::kFrame - timing::kSetupStage + 1);
  // The time left in the frame is now kSetupStage - 1 ticks, one tick less than the setup stage
  // needs. This pins the exact boundary of the fit test.
  const Ticks t0 = Now();
  // Integer division drops the position within the frame, and adding one before multiplying back
  // gives the start of the following frame.
  const Ticks next_frame = (t0 / timing::kFrame + 1) * timing::kFrame;
  Captured c;
  ASSERT_TRUE(bus.SubmitControl(h, kVendorRead, {}, {}, Capture(c)).ok());
  m.RunUntilIdle();
  ASSERT_EQ(dev.requests.size(), 1u);
  // The device sees the setup at the start of its stage, which cannot begin before the
  // start-of-frame time kSof has passed.
  EXPECT_EQ(dev.requests[0].time, next_frame + timing::kSof);
  EXPECT_EQ(c.time, next_frame + timing::kSof + timing::kSetupStage + timing::TransactionTime(2) +
                        timing::kStatusStage);
}

TEST_F(ControlTest, DataStagesAreCutToTheirLengthBothWays) {
  // IN: a device answering more than wLength is cut; less is reported as it is.
  for (size_t answered : {5u, 1u}) {
    Answer(Handshake::kAck, Bytes(answered, 0x10));
    Captured c;
    ASSERT_TRUE(bus.SubmitControl(h, SetupPacket{0xC0, 0x02, 0, 0, 3}, {}, {}, Capture(c)).ok());
    m.RunUntilIdle();
    EXPECT_EQ(c.bytes, std::min<size_t>(answered, 3));
    EXPECT_EQ(c.data, Bytes(std::min<size_t>(answered, 3), 0x10));
  }
  // OUT: the device receives exactly the data stage.
  std::vector<uint8_t> seen;
  dev.vendor = [&](const SetupPacket&,
                   std::span<const uint8_t> out) -> std::optional<ControlReply> {
    // The handler gets a view of the data stage, so the bytes are copied out for the comparison
    // made after the transfer has ended.
    seen.assign(out.begin(), out.end());
    return ControlReply{};
  };
  const std::vector<uint8_t> coding = {0x80, 0x25, 0, 0, 0, 0, 8};
  Captured c;
  ASSERT_TRUE(bus.SubmitControl(h, SetupPacket{0x21, 0x20, 0, 0, 7}, coding, {}, Capture(c)).ok());
  m.RunUntilIdle();
  EXPECT_EQ(c.status, kStatusSuccess);
  EXPECT_EQ(c.bytes, 7u);
  // For an OUT request the callback reports only a count, and its data stays empty. The bytes that
  // were sent are found in the log record's data.
  EXPECT_TRUE(c.data.empty());
  EXPECT_EQ(seen, coding);
  EXPECT_EQ(bus.log().records().back().data, coding);
}

TEST_F(ControlTest, ANakedRequestIsAskedAgainWhenTheDeviceSignalsReady) {
  int asked = 0;
  dev.vendor = [&](const SetupPacket&, std::span<const uint8_t>) -> std::optional<ControlReply> {
    // The counter makes the first ask answer NAK and the second succeed, so asked == 2 at the end
    // shows that the bus did not keep polling in between.
    return ++asked == 1 ? ControlReply{Handshake::kNak, {}, 0}
                        : ControlReply{Handshake::kAck, {0x42, 0x43}, 0};
  };
  RunToFrameOffset(Microseconds(100));
  Captured c;
  ASSERT_TRUE(bus.SubmitControl(h, kVendorRead, {}, {Milliseconds(150)}, Capture(c)).ok());
  // The start is 100 us into a frame, so the signal comes 2'400 us after that frame began, which
  // is 400 us into a later 1 ms frame. A setup stage fits there, and the retry can start at that
  // very tick.
  const Ticks ready_at = Now() + Microseconds(2'300);
  m.ScheduleEvent(ready_at, [&] { dev.Ready(0x00); });
  m.RunUntilIdle();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(c.status, kStatusSuccess);
  EXPECT_EQ(c.data, (std::vector<uint8_t>{0x42, 0x43}));
  EXPECT_EQ(dev.requests.back().time, ready_at);
  // The retry repeats the request from its setup stage; nothing of the refused attempt is carried
  // over into the time.
  EXPECT_EQ(c.time,
            ready_at + timing::kSetupStage + timing::TransactionTime(2) + timing::kStatusStage);
}

TEST_F(ControlTest, RequestsOnOneDefaultPipeRunOneAfterAnother) {
  // Three milliseconds of processing keep the first request busy well after the second was
  // submitted, so an overlap of the two would show in the times.
  Answer(Handshake::kAck, {}, Milliseconds(3));
  std::vector<std::string> order;
  Captured a, b;
  ASSERT_TRUE(bus.SubmitControl(h, kVendorWrite, {}, {}, Capture(a, &order, "a")).ok());
  ASSERT_TRUE(bus.SubmitControl(h, kVendorWrite, {}, {}, Capture(b, &order, "b")).ok());
  m.RunUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(dev.requests.size(), 2u);
  EXPECT_GE(dev.requests[1].time, a.time);  // b's setup waits for a's status stage
}

TEST_F(ControlTest, BadRequestsAreRefusedAtOnceAndSendNothing) {
  const uint8_t two[2] = {1, 2};
  // A refusal comes back in the SubmitResult itself: the status is set, the id is 0 and the
  // callback is never called. This differs from a transfer that was accepted and then failed.
  struct Case {
    const char* name;
    DeviceHandle device;
    SetupPacket setup;
    std::span<const uint8_t> out;
    Ticks timeout;
    Status status;
  };
  const std::vector<Case> cases = {
      {"unknown device", h + 100, kVendorRead, {}, 0, kStatusNoSuchDevice},
      {"IN with OUT data", h, kVendorRead, two, 0, kStatusInvalidParameter},
      {"OUT data shorter than wLength", h, SetupPacket{0x40, 1, 0, 0, 3}, two, 0,
       kStatusInvalidParameter},
      {"OUT data without wLength", h, kVendorWrite, two, 0, kStatusInvalidParameter},
      {"negative time-out", h, kVendorRead, {}, -1, kStatusInvalidParameter},
      {"SET_ADDRESS",
       h,
       SetupPacket{0x00, request::kSetAddress, 9, 0, 0},
       {},
       0,
       kStatusInvalidParameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Captured got;
    SubmitResult s = bus.SubmitControl(c.device, c.setup, c.out, {c.timeout}, Capture(got));
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.id, 0u);
    m.RunUntilIdle();
    EXPECT_FALSE(got.done);
  }
  EXPECT_TRUE(dev.requests.empty());
}

TEST_F(ControlTest, EveryTransferIsRecordedInTheLogAndTheMachineTrace) {
  Answer(Handshake::kAck, {0xAB, 0xCD}, Microseconds(50));
  // Enumeration has already left transfers in the log and the trace, so the counts are compared
  // with these baselines rather than with fixed totals.
  const uint64_t traced = m.trace().CountOf(machine::TraceKind::kTransfer);
  const uint64_t total = bus.log().total();
  RunToFrameOffset(Microseconds(100));
  const Ticks t0 = Now();
  Captured c;
  SubmitResult s = bus.SubmitControl(h, kVendorRead, {}, {}, Capture(c));
  m.RunUntilIdle();
  EXPECT_EQ(m.trace().CountOf(machine::TraceKind::kTransfer), traced + 1);
  EXPECT_EQ(bus.log().total(), total + 1);
  // This is a reference into the log's records, which are emptied when the capacity is set to 0
  // below. The checks on it must therefore all come before that call.
  const TransferRecord& r = bus.log().records().back();
  EXPECT_EQ(r.id, s.id);
  EXPECT_EQ(r.device, h);
  EXPECT_EQ(r.port, 1u);
  EXPECT_EQ(r.address, 1);
  EXPECT_EQ(r.endpoint, 0x00);
  EXPECT_EQ(r.type, EndpointType::kControl);
  EXPECT_TRUE(r.in);
  EXPECT_FALSE(r.by_bus);
  EXPECT_EQ(r.setup, kVendorRead);
  EXPECT_EQ(r.requested, 2u);
  EXPECT_EQ(r.data, (std::vector<uint8_t>{0xAB, 0xCD}));
  EXPECT_EQ(r.status, kStatusSuccess);
  EXPECT_EQ(r.submitted, t0);
  EXPECT_EQ(r.started, t0);
  EXPECT_EQ(r.completed, c.time);
  ASSERT_EQ(r.packets.size(), 3u);
  EXPECT_EQ(r.packets[0].kind, PacketKind::kSetup);
  EXPECT_EQ(r.packets[0].end, t0 + timing::kSetupStage);
  EXPECT_EQ(r.packets[1].kind, PacketKind::kDataIn);
  EXPECT_EQ(r.packets[1].bytes, 2);
  EXPECT_EQ(r.packets[2].kind, PacketKind::kStatus);
  // The 50 us of processing lie between the end of the data packet and the start of the status
  // packet, so they show up as a gap in the record and not as a longer packet.
  EXPECT_EQ(r.packets[2].start, r.packets[1].end + Microseconds(50));

  // A log that keeps nothing still counts.
  bus.log().set_capacity(0);
  ASSERT_TRUE(bus.SubmitControl(h, kVendorRead, {}, {}, Capture(c)).ok());
  m.RunUntilIdle();
  EXPECT_TRUE(bus.log().records().empty());
  EXPECT_EQ(bus.log().total(), total + 2);
}

}  // namespace
}  // namespace vx::usb::test
