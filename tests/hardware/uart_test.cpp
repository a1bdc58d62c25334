// The UART: transmit pacing, receive FIFO and bulk-in latency, NAK and ready signalling, the
// interrupt packet, the chip's own flow control and line errors, seen through a scripted peer.
#include <gtest/gtest.h>

#include <numeric>

#include "chip_fixture.h"
#include "hardware/line/scripted_peer.h"

namespace vx::hardware::test {
namespace {

using line::ScriptedPeer;
using usb::Handshake;

// Counts up from `first` and wraps after 255, so long patterns repeat every 256 bytes.
std::vector<uint8_t> Bytes(size_t n, uint8_t first = 0) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

// The chip and its peer start at the same rate, since a mismatch causes framing errors. `b` must
// be declared before `peer`, which is built from its machine and line.
class UartTest : public ::testing::Test {
 protected:
  UartTest() : b(profiles::QR()), peer(b.machine, b.chip.line()) {
    b.SetLineCoding(9600);
    peer.SetFormat(LineFormat{9600});
  }
  ChipBench b;
  ScriptedPeer peer;
};

TEST_F(UartTest, ByteFromBulkOutReachesThePeerAfterOneCharacterTime) {
  const machine::Ticks char_time = CharTicks(LineFormat{9600});  // 10 bits: 1.0417 ms
  // 10 bits / 9600 bit/s is 10,416.67 ticks of 100 ns, rounded up to 10,417.
  EXPECT_EQ(char_time, 10417);
  const machine::Ticks start = b.machine.Now();
  ASSERT_TRUE(b.BulkOut({0x55}));
  b.machine.RunFor(char_time - 1);
  EXPECT_TRUE(peer.received().empty());
  b.machine.RunFor(1);
  ASSERT_EQ(peer.received().size(), 1u);
  EXPECT_EQ(peer.received()[0].value, 0x55);
  EXPECT_EQ(peer.received()[0].time - start, char_time);
}

// Character ends must be computed from the exact rate, not by adding rounded times: 96 x 10,417
// ticks would be 1,000,032, which is 32 more than 100 ms.
TEST_F(UartTest, BackToBackCharactersKeepTheExactRate) {
  const machine::Ticks start = b.machine.Now();
  ASSERT_TRUE(b.BulkOut(Bytes(96)));
  b.machine.RunFor(machine::Milliseconds(200));
  ASSERT_EQ(peer.ReceivedBytes(), Bytes(96));
  // 96 characters of 10 bits at 9,600 bit/s: exactly 100 ms, without drift.
  EXPECT_EQ(peer.received().back().time - start, machine::Milliseconds(100));
  // Eleven-bit characters (parity) at the same rate take longer.
  b.SetLineCoding(9600, 0, 2, 8);
  peer.ClearReceived();
  const machine::Ticks t = b.machine.Now();
  ASSERT_TRUE(b.BulkOut(Bytes(96)));
  b.machine.RunFor(machine::Milliseconds(200));
  // 96 characters of 11 bits at 9,600 bit/s take 110 ms.
  EXPECT_EQ(peer.received().back().time - t, machine::Milliseconds(110));
}

// Received data is offered once 64 bytes are waiting or 1 ms has passed; until then the endpoint
// NAKs.
TEST_F(UartTest, BulkInNaksUntilAPacketIsFullOrTheLatencyPasses) {
  EXPECT_EQ(b.chip.In(0x83, 64).handshake, Handshake::kNak);
  peer.Send("abc");
  b.machine.RunFor(CharTicks(LineFormat{9600}));
  EXPECT_EQ(b.chip.uart().RxCount(), 1u);
  EXPECT_EQ(b.chip.In(0x83, 64).handshake, Handshake::kNak);  // waiting out the latency
  // Clears earlier signals, so that the one checked below must come from the latency running out.
  b.port.ready.clear();
  b.machine.RunFor(machine::Milliseconds(1));
  EXPECT_TRUE(b.port.ReadySignalled(0x83));
  usb::InReply r = b.chip.In(0x83, 64);
  EXPECT_EQ(r.handshake, Handshake::kAck);
  // Just one byte, because the 1 ms latency is shorter than the 1.0417 ms that the next character
  // needs.
  EXPECT_EQ(r.data, std::vector<uint8_t>{'a'});
  b.machine.RunFor(machine::Milliseconds(5));
  EXPECT_EQ(b.BulkInAll(), (std::vector<uint8_t>{'b', 'c'}));
  // A full packet is ready at once, in packets of at most 64 bytes.
  b.SetLineCoding(921600);
  peer.SetFormat(LineFormat{921600});
  peer.Send(Bytes(100));
  b.machine.RunFor(64 * CharTicks(LineFormat{921600}));
  // Asking for 512 bytes still returns one 64-byte packet.
  r = b.chip.In(0x83, 512);
  EXPECT_EQ(r.data, Bytes(64));
}

TEST_F(UartTest, BulkOutNaksWhileTheTransmitFifoIsFullAndSignalsWhenRoomReturns) {
  ASSERT_TRUE(b.BulkOut(Bytes(256)));  // the FIFO holds 256 bytes
  EXPECT_EQ(b.chip.Out(0x02, Bytes(64)), Handshake::kNak);
  b.port.ready.clear();
  // Sending 64 characters frees just enough room for the 64-byte packet that was refused.
  b.machine.RunFor(64 * CharTicks(LineFormat{9600}));
  EXPECT_TRUE(b.port.ReadySignalled(0x02));
  EXPECT_EQ(b.chip.Out(0x02, Bytes(64, 1)), Handshake::kAck);
}

// NextState returns -1 when there is no new packet, so reading twice shows that a state is
// reported once.
TEST_F(UartTest, InterruptPacketReportsEachStateChangeOnce) {
  EXPECT_EQ(b.NextState(), 0);  // the state after enumeration
  EXPECT_EQ(b.NextState(), -1);
  b.port.ready.clear();
  peer.SetInputs(ModemInputs{true, true, true, false});
  b.machine.RunFor(1);
  EXPECT_TRUE(b.port.ReadySignalled(0x81));
  EXPECT_EQ(b.NextState(), kStateCts | kStateDsr | kStateDcd);
  EXPECT_EQ(b.NextState(), -1);
  peer.SetRi(true);
  EXPECT_EQ(b.NextState(), kStateCts | kStateDsr | kStateDcd | kStateRi);
}

TEST_F(UartTest, LineErrorsBreakAndOverrunAreReportedThenCleared) {
  // Takes the packet left from enumeration, so that the next one holds the parity error alone.
  b.NextState();
  peer.SendWithErrors('x', kParityError);
  b.machine.RunFor(machine::Milliseconds(2));
  EXPECT_EQ(b.NextState(), kStateParity);
  EXPECT_EQ(b.NextState(), -1);
  peer.SetBreak(true);
  EXPECT_EQ(b.NextState(), kStateBreak);
  peer.SetBreak(false);
  // A peer at another rate produces framing errors.
  peer.SetFormat(LineFormat{19200});
  peer.Send("z");
  b.machine.RunFor(machine::Milliseconds(2));
  EXPECT_EQ(b.NextState() & kStateFraming, kStateFraming);
  // Overrun: more than the 512-byte receive FIFO while nobody reads.
  peer.SetFormat(LineFormat{9600});
  // Empties the FIFO first, so the count below is exact: 520 sent - 512 held = 8 overruns. The 520
  // characters need about 542 ms.
  b.BulkInAll();
  peer.Send(Bytes(520));
  b.machine.RunFor(machine::Milliseconds(600));
  EXPECT_EQ(b.chip.uart().RxCount(), 512u);
  EXPECT_EQ(b.chip.uart().overruns(), 8u);
  EXPECT_EQ(b.NextState() & kStateOverrun, kStateOverrun);
}

TEST_F(UartTest, CtsHandshakeHoldsTheTransmitterAtACharacterBoundary) {
  b.Write(0x0000, 0x41);  // CTS output handshake
  ASSERT_TRUE(b.BulkOut({1, 2, 3}));
  b.machine.RunFor(machine::Milliseconds(10));
  EXPECT_TRUE(peer.received().empty());
  peer.SetCts(true);
  // One tick past the first character, so the second is already on the line when CTS drops.
  b.machine.RunFor(CharTicks(LineFormat{9600}) + 1);
  peer.SetCts(false);  // during the second character: it completes, the third waits
  b.machine.RunFor(machine::Milliseconds(10));
  EXPECT_EQ(peer.ReceivedBytes(), (std::vector<uint8_t>{1, 2}));
  peer.SetCts(true);
  b.machine.RunFor(machine::Milliseconds(2));
  EXPECT_EQ(peer.ReceivedBytes(), (std::vector<uint8_t>{1, 2, 3}));
}

// CTS is raised first and must have no effect; the byte may leave only after DSR rises.
TEST_F(UartTest, DsrHandshakeWatchesDsrOnly) {
  b.Write(0x0001, 0x05);
  b.Write(0x0000, 0x49);  // DSR output handshake
  ASSERT_TRUE(b.BulkOut({7}));
  peer.SetCts(true);
  b.machine.RunFor(machine::Milliseconds(5));
  EXPECT_TRUE(peer.received().empty());
  peer.SetDsr(true);
  b.machine.RunFor(machine::Milliseconds(5));
  EXPECT_EQ(peer.ReceivedBytes(), std::vector<uint8_t>{7});
}

TEST_F(UartTest, RtsInputHandshakeDropsRtsNearFullAndRaisesItWhenDrained) {
  b.Write(0x0000, 0x21);
  b.SetControlLines(true, true);
  EXPECT_TRUE(peer.chip_outputs().rts);
  // 503 bytes, one short of the level of 512 - 8 = 504 at which RTS drops.
  peer.Send(Bytes(512 - 8 - 1));
  b.machine.RunFor(machine::Milliseconds(600));
  EXPECT_TRUE(peer.chip_outputs().rts);
  peer.Send({0xEE});
  b.machine.RunFor(machine::Milliseconds(2));
  EXPECT_FALSE(peer.chip_outputs().rts);
  EXPECT_EQ(b.BulkInAll().size(), 504u);
  EXPECT_TRUE(peer.chip_outputs().rts);
}

TEST_F(UartTest, XonXoffIsObeyedAndSentByTheChip) {
  // The low byte is the XON character, 0x11, and the high byte is XOFF, 0x13.
  b.Write(0x0505, 0x1311);
  b.Write(0x0000, 0xC1);
  peer.Send({0x13});  // XOFF
  b.machine.RunFor(machine::Milliseconds(2));
  ASSERT_TRUE(b.BulkOut({1, 2}));
  b.machine.RunFor(machine::Milliseconds(10));
  EXPECT_TRUE(peer.received().empty());
  peer.Send({0x11});  // XON
  b.machine.RunFor(machine::Milliseconds(5));
  EXPECT_EQ(peer.ReceivedBytes(), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(b.chip.uart().RxCount(), 0u);  // the flow characters are not data
  // Filling the receive FIFO makes the chip send XOFF; draining it, XON.
  peer.ClearReceived();
  // A constant byte is used because Bytes(504) would contain 0x11 and 0x13, which the chip takes
  // as flow control and not as data.
  peer.Send(std::vector<uint8_t>(504, 0x41));
  b.machine.RunFor(machine::Milliseconds(600));
  EXPECT_EQ(peer.ReceivedBytes(), std::vector<uint8_t>{0x13});
  b.BulkInAll();
  // The XON is itself a character on the line and needs about 1 ms to arrive.
  b.machine.RunFor(machine::Milliseconds(2));
  EXPECT_EQ(peer.ReceivedBytes(), (std::vector<uint8_t>{0x13, 0x11}));
}

TEST_F(UartTest, BreakAndControlLinesReachThePeer) {
  b.SetControlLines(true, true);
  EXPECT_EQ(peer.chip_outputs(), (ModemOutputs{true, true}));
  b.Request(0x21, 0x23, 0xFFFF, 0);
  EXPECT_TRUE(peer.chip_break());
  b.Request(0x21, 0x23, 0, 0);
  EXPECT_FALSE(peer.chip_break());
  EXPECT_EQ(peer.chip_breaks_seen(), 1);
  // Unplugging drops the outputs.
  b.chip.OnDetach();
  EXPECT_EQ(peer.chip_outputs(), (ModemOutputs{false, false}));
}

TEST_F(UartTest, PipeResetsEmptyTheFifos) {
  peer.Send("hello");
  ASSERT_TRUE(b.BulkOut(Bytes(100)));
  // Five characters take about 5.2 ms, so the receive FIFO has data while most of the 100 bytes
  // still wait to be sent.
  b.machine.RunFor(machine::Milliseconds(6));
  EXPECT_EQ(b.Write(0x0909, 0).handshake, Handshake::kAck);
  EXPECT_EQ(b.chip.uart().RxCount(), 0u);
  EXPECT_EQ(b.Write(0x0808, 0).handshake, Handshake::kAck);
  // Allows for one character that was already being sent when the FIFO was emptied.
  EXPECT_LE(b.chip.uart().TxPending(), 1u);
}

}  // namespace
}  // namespace vx::hardware::test
