// What hangs on the line: the loopback plug, the null-modem cable between two adapters with its
// CTS switches, and the flicker that works them.
#include <gtest/gtest.h>

#include <algorithm>

#include "chip_fixture.h"
#include "hardware/line/cts_flicker.h"
#include "hardware/line/loopback_plug.h"
#include "hardware/line/null_modem_cable.h"

namespace vx::hardware::test {
namespace {

using line::CtsFlicker;
using line::LoopbackPlug;
using line::NullModemCable;
using machine::Microseconds;
using machine::Milliseconds;
using machine::Ticks;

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

// The switch holds only its own side's CTS low, whatever the far RTS, and gives the far RTS back
// when released; the cable counts each side's RTS falls.
TEST(NullModem, HoldingCtsLowOverridesTheFarRtsOnThatSideOnly) {
  machine::Machine m;
  ChipBench a(profiles::QR(), &m);
  ChipBench b(profiles::QR(), &m);
  NullModemCable cable(a.chip.line(), b.chip.line());
  a.SetControlLines(true, true);
  b.SetControlLines(true, true);
  ASSERT_TRUE(b.chip.uart().inputs().cts);
  cable.HoldCtsLow(NullModemCable::Side::kB, true);
  EXPECT_TRUE(cable.cts_held_low(NullModemCable::Side::kB));
  EXPECT_FALSE(cable.cts_held_low(NullModemCable::Side::kA));
  EXPECT_FALSE(b.chip.uart().inputs().cts);
  EXPECT_TRUE(b.chip.uart().inputs().dsr) << "DTR still crosses";
  EXPECT_TRUE(a.chip.uart().inputs().cts);
  a.SetControlLines(true, false);
  a.SetControlLines(true, true);
  EXPECT_FALSE(b.chip.uart().inputs().cts) << "a rising RTS does not lift a held CTS";
  EXPECT_EQ(cable.rts_falls(NullModemCable::Side::kA), 1u);
  EXPECT_EQ(cable.rts_falls(NullModemCable::Side::kB), 0u);
  cable.HoldCtsLow(NullModemCable::Side::kB, false);
  EXPECT_TRUE(b.chip.uart().inputs().cts);
  a.SetControlLines(true, false);
  cable.HoldCtsLow(NullModemCable::Side::kB, true);
  cable.HoldCtsLow(NullModemCable::Side::kB, false);
  EXPECT_FALSE(b.chip.uart().inputs().cts) << "released, CTS follows the far RTS";
  EXPECT_EQ(cable.rts_falls(NullModemCable::Side::kA), 2u);
}

// CTS of side B sampled every 10 us for `span` under a flicker of `seed`: the lengths of the
// low and high runs, in order (each within 10 us of the true span), and the holds the flicker
// counted.
struct FlickerRuns {
  std::vector<Ticks> low, high;
  uint64_t holds = 0;
};

FlickerRuns SampleFlicker(uint64_t seed, Ticks span, const CtsFlicker::Spans& spans) {
  machine::Machine m;
  ChipBench a(profiles::QR(), &m);
  ChipBench b(profiles::QR(), &m);
  NullModemCable cable(a.chip.line(), b.chip.line());
  a.SetControlLines(true, true);
  b.SetControlLines(true, true);
  FlickerRuns runs;
  {
    CtsFlicker flicker(m, cable, NullModemCable::Side::kB, seed, spans);
    bool level = b.chip.uart().inputs().cts;
    Ticks since = m.Now();
    for (const Ticks end = m.Now() + span; m.Now() < end;) {
      m.RunFor(Microseconds(10));
      if (b.chip.uart().inputs().cts == level) continue;
      (level ? runs.high : runs.low).push_back(m.Now() - since);
      level = !level;
      since = m.Now();
    }
    runs.holds = flicker.holds();
    EXPECT_TRUE(a.chip.uart().inputs().cts) << "side A is left alone";
  }
  EXPECT_TRUE(b.chip.uart().inputs().cts) << "the flicker releases CTS when it goes";
  return runs;
}

TEST(CtsFlicker, HoldsCtsLowForSeededSpansWithinTheirBounds) {
  const CtsFlicker::Spans spans{Microseconds(200), Microseconds(500), Milliseconds(1),
                                Milliseconds(2)};
  const FlickerRuns runs = SampleFlicker(7, Milliseconds(100), spans);
  // 100 ms of cycles between 1.2 and 2.5 ms long.
  EXPECT_GE(runs.low.size(), 40u);
  EXPECT_LE(runs.low.size(), 84u);
  EXPECT_GE(runs.holds, runs.low.size());
  EXPECT_LE(runs.holds, runs.low.size() + 1);
  for (Ticks t : runs.low) {
    EXPECT_GE(t, spans.min_low - Microseconds(10));
    EXPECT_LE(t, spans.max_low + Microseconds(10));
  }
  // The first high run starts with the flicker.
  for (Ticks t : runs.high) {
    EXPECT_GE(t, spans.min_high - Microseconds(10));
    EXPECT_LE(t, spans.max_high + Microseconds(10));
  }
  Ticks shortest = spans.max_low, longest = 0;
  for (Ticks t : runs.low) {
    shortest = std::min(shortest, t);
    longest = std::max(longest, t);
  }
  EXPECT_GE(longest - shortest, Microseconds(150)) << "the spans vary";

  const FlickerRuns same = SampleFlicker(7, Milliseconds(100), spans);
  EXPECT_EQ(same.low, runs.low);
  EXPECT_EQ(same.high, runs.high);
  EXPECT_NE(SampleFlicker(8, Milliseconds(100), spans).low, runs.low);
}

}  // namespace
}  // namespace vx::hardware::test
