// Two ports of the driver on a null-modem cable with RTS/CTS hand flow on both, a mebibyte each
// way at 921,600 bit/s at once: each reader reads a little at a time and now and then stops for a
// while, and a flaky wire holds each side's CTS low at seeded random moments, which holds that
// side's writes. Every byte arrives once and in order, no FIFO overruns, and the line carries the
// data at the rate the CTS holds leave it.
#include <gtest/gtest.h>

#include "driver_bench.h"
#include "hardware/line/cts_flicker.h"
#include "port_traffic.h"

namespace vx::driver::test {
namespace {

using hardware::line::CtsFlicker;
using hardware::line::NullModemCable;
using machine::Microseconds;
using machine::Milliseconds;
using machine::Seconds;
using machine::Ticks;

constexpr ULONG kBaud = 921'600;
constexpr uint64_t kBytes = 1 << 20;

rig::AdapterSpec ProductAdapter() {
  rig::AdapterSpec spec;
  spec.profile = hardware::profiles::QR();
  spec.stamped_identity = hardware::profiles::ProductIdentity();
  spec.peer = rig::LinePeer::kNone;
  return spec;
}

// Line time of `bytes` 10-bit characters.
Ticks LineTime(uint64_t bytes) {
  return static_cast<Ticks>(bytes * 10 * machine::kTicksPerSecond / kBaud);
}

TEST(NullModemLoad, AMebibyteEachWayWithSlowReadersAndAFlakyCtsArrivesIntact) {
  DriverBench bench;
  machine::Machine& m = bench.machine;
  hardware::Chip& a = bench.Plug(ProductAdapter());
  hardware::Chip& b = bench.Plug(ProductAdapter());
  for (hardware::Chip* chip : {&a, &b}) chip->log().capture_traffic = false;
  bench.bus().log().set_capacity(0);
  NullModemCable& cable = bench.JoinNullModem(0, 1);
  ASSERT_EQ(bench.View(0).port_name, "COM3");
  ASSERT_EQ(bench.View(1).port_name, "COM4");
  // A 16 KiB ring: the RTS input hold starts at 13,952 characters held (BufferSize - XoffLimit
  // - 384), 151 ms of the line, longer than the readers' pauses. The hold itself is not used:
  // once it lowered RTS, nothing raises it again when the ring drains.
  std::string error;
  const PortSetup setup{.baud = kBaud, .rts_cts = true, .queue_size = 16384};
  HANDLE ha = OpenPort(3, setup, &error);
  ASSERT_NE(ha, INVALID_HANDLE_VALUE) << error;
  HANDLE hb = OpenPort(4, setup, &error);
  ASSERT_NE(hb, INVALID_HANDLE_VALUE) << error;

  // Writes of up to 8 KiB, reads of up to 256 bytes; after one read in 50 the reader stops for
  // up to 40 ms, in which the line brings up to 3,700 characters.
  Flow ab{.name = "COM3 to COM4",
          .from = ha,
          .to = hb,
          .bytes = kBytes,
          .seed = 11,
          .max_write = 8192,
          .max_read = 256,
          .pause_ppm = 20'000,
          .max_pause = Milliseconds(40)};
  Flow ba = ab;
  ba.name = "COM4 to COM3";
  ba.from = hb;
  ba.to = ha;
  ba.seed = 12;
  // CTS low for 50 us to 3 ms, then high for 5 to 40 ms: about 6 % of the time held.
  const CtsFlicker::Spans spans{Microseconds(50), Milliseconds(3), Milliseconds(5),
                                Milliseconds(40)};
  CtsFlicker flicker_a(m, cable, NullModemCable::Side::kA, 21, spans);
  CtsFlicker flicker_b(m, cable, NullModemCable::Side::kB, 22, spans);

  const Ticks start = m.Now();
  ASSERT_TRUE(RunFlows(m, {&ab, &ba}, Seconds(30))) << ab.Problem() << "; " << ba.Problem();
  EXPECT_EQ(ab.Problem(), "");
  EXPECT_EQ(ba.Problem(), "");
  EXPECT_EQ(a.uart().overruns(), 0u);
  EXPECT_EQ(b.uart().overruns(), 0u);
  EXPECT_GE(flicker_a.holds(), 400u);
  EXPECT_GE(flicker_b.holds(), 400u);
  // Both directions finish within the line time plus the share of it CTS was held, and a
  // little for the last reads; a write held past its CTS, or a lost hold release, takes longer.
  for (const Flow* flow : {&ab, &ba}) {
    const Ticks took = flow->last_byte_at - start;
    EXPECT_GE(took, LineTime(kBytes)) << flow->name;
    EXPECT_LE(took, LineTime(kBytes) * 110 / 100) << flow->name;
  }
  EXPECT_TRUE(CloseHandle(ha));
  EXPECT_TRUE(CloseHandle(hb));
}

}  // namespace
}  // namespace vx::driver::test
