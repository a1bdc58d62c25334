// Injected faults, as the host sees them on the wire.
#include <gtest/gtest.h>

#include "chip_fixture.h"
#include "hardware/line/scripted_peer.h"

namespace vx::hardware::test {
namespace {

using usb::Handshake;

// Injects faults into a chip and checks the handshakes, data, timing and log entries that result.
// Control faults select requests by pattern, where a field left empty matches anything; endpoint
// faults select by address. A fault is added to the chip's list before the transfer it should hit,
// and its skip and times values decide which matches it affects. Tests of timed detaches and NAKs
// run the machine themselves, since those effects depend on its clock.
TEST(Faults, ControlFaultsByPatternWithSkipAndCount) {
  ChipBench b(profiles::QR());
  ControlFault stall;
  stall.pattern.request_type = 0xC0;
  stall.pattern.value = 0x8686;
  // Of four matching reads the first passes, the next two stall and the fourth passes again. The
  // read of 0x0080 in between does not match and uses up none of the count.
  stall.skip = 1;
  stall.times = 2;
  b.chip.faults().Add(stall);
  EXPECT_EQ(b.Read(0x8686).handshake, Handshake::kAck);
  EXPECT_EQ(b.Read(0x8686).handshake, Handshake::kStall);
  EXPECT_EQ(b.Read(0x0080).handshake, Handshake::kAck);  // other requests are not affected
  EXPECT_EQ(b.Read(0x8686).handshake, Handshake::kStall);
  EXPECT_EQ(b.Read(0x8686).handshake, Handshake::kAck);
  // The last log entry is the final acknowledged read, so the second stall is the one before it.
  const ControlRecord& last_stall = b.chip.log().controls[b.chip.log().controls.size() - 2];
  EXPECT_EQ(last_stall.fault, "stall");
}

TEST(Faults, SilenceShortReadAndDelay) {
  ChipBench b(profiles::QR());
  b.chip.faults().Add(ControlFault{{0xC0, 0x01, 0x0080, {}}, FaultAction::kNoResponse});
  EXPECT_EQ(b.Read(0x0080).handshake, Handshake::kNoResponse);
  b.chip.faults().Add(ControlFault{{0xC0, 0x01, 0x0081, {}}, FaultAction::kShortRead, 0, 1, 1});
  usb::ControlReply shorter = b.Read(0x0081, 2);
  EXPECT_EQ(shorter.handshake, Handshake::kAck);
  EXPECT_EQ(shorter.data.size(), 1u);
  ControlFault slow{{0x21, 0x20, {}, {}}, FaultAction::kDelay};
  slow.delay = machine::Milliseconds(200);
  // Keeps the fault active until Clear(), after which the processing time drops back to 0.
  slow.times = kForever;
  b.chip.faults().Add(slow);
  usb::ControlReply r = b.SetLineCoding(9600);
  EXPECT_EQ(r.handshake, Handshake::kAck);
  EXPECT_EQ(r.processing, machine::Milliseconds(200));
  b.chip.faults().Clear();
  EXPECT_EQ(b.SetLineCoding(9600).processing, 0);
}

TEST(Faults, DetachDuringARequestLeavesTheBus) {
  ChipBench b(profiles::QR());
  // The request type is left open, so a read or a write of 0x9797 would trigger it.
  b.chip.faults().Add(ControlFault{{{}, 0x01, 0x9797, {}}, FaultAction::kDetach});
  EXPECT_EQ(b.Read(0x9797).handshake, Handshake::kNoResponse);
  // Runs one tick so that an unplug due at the current time can take place before the checks.
  b.machine.RunFor(1);
  EXPECT_EQ(b.port.unplugs, 1);
  EXPECT_FALSE(b.chip.attached());
  EXPECT_EQ(b.Read(0x0080).handshake, Handshake::kNoResponse);
}

TEST(Faults, DetachInTheMiddleOfABulkOutTransfer) {
  ChipBench b(profiles::QR());
  line::ScriptedPeer peer(b.machine, b.chip.line());
  b.SetLineCoding(115200);
  EndpointFault cut;
  cut.endpoint = 0x02;
  cut.action = FaultAction::kDetach;
  // Byte 100 falls inside the second packet: the first ends at 64 and is acknowledged, the second
  // would reach 128 and gets no answer.
  cut.after_bytes = 100;
  b.chip.faults().Add(cut);
  std::vector<uint8_t> data(256, 0x5A);
  EXPECT_EQ(b.chip.Out(0x02, std::span(data).first(64)), Handshake::kAck);
  EXPECT_EQ(b.chip.Out(0x02, std::span(data).subspan(64, 64)), Handshake::kNoResponse);
  // At 115200 baud and ten bits a character, 64 bytes need about 5.6 ms, so 20 ms would have sent
  // the whole first packet had the chip kept its power.
  b.machine.RunFor(machine::Milliseconds(20));
  EXPECT_EQ(b.port.unplugs, 1);
  // What was already on the wire went out only in part: the chip lost power mid-stream.
  EXPECT_LT(peer.received().size(), 64u);
}

TEST(Faults, DetachAtAGivenTime) {
  ChipBench b(profiles::QR());
  b.chip.DetachAt(b.machine.Now() + machine::Milliseconds(30));
  // Stops 1 ms short of the deadline, so the two checks pin the detach to the thirtieth
  // millisecond.
  b.machine.RunFor(machine::Milliseconds(29));
  EXPECT_TRUE(b.chip.attached());
  b.machine.RunFor(machine::Milliseconds(1));
  EXPECT_FALSE(b.chip.attached());
  EXPECT_TRUE(b.chip.log().HasEvent("detach"));
}

TEST(Faults, NakForAWhileThenSignalReady) {
  ChipBench b(profiles::QR());
  b.chip.NakEndpointFor(0x02, machine::Milliseconds(5));
  EXPECT_EQ(b.chip.Out(0x02, std::vector<uint8_t>{1}), Handshake::kNak);
  // Drops earlier signals, so that the one found below can only come from the end of the NAK
  // period.
  b.port.ready.clear();
  b.machine.RunFor(machine::Milliseconds(5));
  ASSERT_TRUE(b.port.ReadySignalled(0x02));
  // The signal's time equals the current time, so it came exactly at 5 ms and not earlier.
  EXPECT_EQ(b.port.ready.front().first - b.machine.Now(), 0);
  EXPECT_EQ(b.chip.Out(0x02, std::vector<uint8_t>{1}), Handshake::kAck);
}

TEST(Faults, EndpointStallSilenceAndShortRead) {
  ChipBench b(profiles::QR());
  line::ScriptedPeer peer(b.machine, b.chip.line());
  peer.Send(std::vector<uint8_t>(64, 'q'));
  b.machine.RunFor(machine::Milliseconds(80));
  b.chip.faults().Add(EndpointFault{0x83, FaultAction::kStall});
  EXPECT_EQ(b.chip.In(0x83, 64).handshake, Handshake::kStall);
  b.chip.faults().Add(EndpointFault{0x83, FaultAction::kNoResponse});
  EXPECT_EQ(b.chip.In(0x83, 64).handshake, Handshake::kNoResponse);
  EndpointFault cut{0x83, FaultAction::kShortRead};
  cut.short_length = 10;
  b.chip.faults().Add(cut);
  EXPECT_EQ(b.chip.In(0x83, 64).data.size(), 10u);
  // The stalled and silent reads consumed no data and the short one took 10 bytes, leaving 54 of
  // the 64.
  EXPECT_EQ(b.BulkInAll().size(), 54u);  // nothing lost
}

TEST(Faults, CounterfeitWithFrozenStateReportsAllInputsEvery16Ms) {
  ChipBench b(profiles::CounterfeitFrozenState());
  line::ScriptedPeer peer(b.machine, b.chip.line());  // all inputs low
  EXPECT_EQ(b.NextState(), -1);
  int packets = 0;
  for (int i = 0; i < 12; ++i) {
    b.machine.RunFor(machine::Milliseconds(16));
    // A NAK gives -1, which does not match, so a single missed 16 ms period would lower the count.
    if (b.NextState() == 0x008B) ++packets;
  }
  EXPECT_EQ(packets, 12);
}

}  // namespace
}  // namespace vx::hardware::test
