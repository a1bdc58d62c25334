// What hangs on the line: the loopback plug and the null-modem cable between two adapters.
#include <gtest/gtest.h>

#include "chip_fixture.h"
#include "hardware/line/loopback_plug.h"
#include "hardware/line/null_modem_cable.h"

namespace vx::hardware::test {
namespace {

using line::LoopbackPlug;
using line::NullModemCable;

TEST(LoopbackPlug, DataComesBackAndOutputsShortToInputs) {
  ChipBench b(profiles::QR());
  LoopbackPlug plug(b.chip.line());
  b.SetLineCoding(115200);
  b.NextState();
  ASSERT_TRUE(b.BulkOut({'p', 'i', 'n', 'g'}));
  b.machine.RunFor(machine::Milliseconds(2));
  EXPECT_EQ(b.BulkInAll(), (std::vector<uint8_t>{'p', 'i', 'n', 'g'}));
  b.SetControlLines(true, true);
  EXPECT_EQ(b.NextState(), kStateCts | kStateDsr | kStateDcd);
  b.SetControlLines(true, false);
  EXPECT_EQ(b.NextState(), kStateDsr | kStateDcd);
}

TEST(LoopbackPlug, OptionalDtrToRingShort) {
  ChipBench b(profiles::QR());
  LoopbackPlug plug(b.chip.line(), LoopbackPlug::Wiring{.dtr_to_ri = true});
  b.NextState();
  b.SetControlLines(true, false);
  EXPECT_EQ(b.NextState(), kStateDsr | kStateDcd | kStateRi);
}

// Host side of one adapter: writes what is left whenever the chip takes it, reads when told to.
struct Host {
  ChipBench& b;
  std::vector<uint8_t> to_send;
  size_t sent = 0;
  std::vector<uint8_t> received;
  bool reading = true;
  void Step() {
    while (sent < to_send.size()) {
      const size_t n = std::min<size_t>(64, to_send.size() - sent);
      if (b.chip.Out(b.chip.profile().bulk_out_endpoint,
                     std::span<const uint8_t>(to_send.data() + sent, n)) != usb::Handshake::kAck) {
        break;
      }
      sent += n;
    }
    if (reading) {
      std::vector<uint8_t> in = b.BulkInAll();
      received.insert(received.end(), in.begin(), in.end());
    }
  }
};

std::vector<uint8_t> Pattern(size_t n, uint8_t salt) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + salt);
  return v;
}

TEST(NullModem, MovesDataBothWaysAndRtsCtsHoldsTheSenderWithoutLoss) {
  machine::Machine m;
  ChipBench a(profiles::QR(), &m);
  ChipBench b(profiles::ZK(), &m);
  NullModemCable cable(a.chip.line(), b.chip.line());
  for (ChipBench* x : {&a, &b}) {
    x->SetLineCoding(0x80000468);  // 230,400 as a divisor code
    x->Write(0x0000, 0x61);        // CTS output and RTS input handshake
    x->SetControlLines(true, true);
  }
  Host ha{a, Pattern(3000, 1)};
  Host hb{b, Pattern(2000, 2)};
  hb.reading = false;  // b's application is slow: its FIFO fills, its RTS drops
  for (int ms = 0; ms < 100; ++ms) {
    ha.Step();
    hb.Step();
    m.RunFor(machine::Milliseconds(1));
  }
  EXPECT_TRUE(b.chip.uart().throttled());
  EXPECT_FALSE(a.chip.uart().inputs().cts);
  EXPECT_EQ(b.chip.uart().RxCount(), 512u - 8u);
  hb.reading = true;
  for (int ms = 0; ms < 400; ++ms) {
    ha.Step();
    hb.Step();
    m.RunFor(machine::Milliseconds(1));
  }
  EXPECT_EQ(hb.received, ha.to_send);
  EXPECT_EQ(ha.received, hb.to_send);
  EXPECT_EQ(a.chip.uart().overruns() + b.chip.uart().overruns(), 0u);
}

TEST(NullModem, DtrReachesTheFarDsrAndDcdAndBreakCrossesOver) {
  machine::Machine m;
  ChipBench a(profiles::QR(), &m);
  ChipBench b(profiles::QR(), &m);
  NullModemCable cable(a.chip.line(), b.chip.line());
  b.NextState();
  a.SetControlLines(true, false);
  EXPECT_EQ(b.NextState(), kStateDsr | kStateDcd);
  a.Request(0x21, 0x23, 0xFFFF, 0);
  EXPECT_EQ(b.NextState() & kStateBreak, kStateBreak);
}

}  // namespace
}  // namespace vx::hardware::test
