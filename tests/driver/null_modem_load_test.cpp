// A mebibyte each way between two ports on a null-modem cable with RTS/CTS, slow readers whose
// RTS holds the far writer, and a flaky CTS (null_modem_load.h): every byte arrives once and in
// order, no FIFO overruns, and the line carries the data at the rate the holds leave it.
// bench_null_modem_load runs larger streams.
#include "null_modem_load.h"

#include <gtest/gtest.h>

namespace vx::driver::test {
namespace {

TEST(NullModemLoad, AMebibyteEachWayWithSlowReadersAndAFlakyCtsArrivesIntact) {
  constexpr uint64_t kBytes = 1 << 20;
  DriverBench bench;
  const NullModemLoad load = RunNullModemLoad(bench, kBytes, machine::Seconds(30));
  ASSERT_EQ(load.setup_failure, "");
  ASSERT_TRUE(load.in_time) << load.ab.Problem() << "; " << load.ba.Problem();
  EXPECT_EQ(load.ab.Problem(), "");
  EXPECT_EQ(load.ba.Problem(), "");
  EXPECT_EQ(load.overruns, 0u);
  // About 6 % of the time held by the wire, over 12 s; and by each reader's RTS.
  EXPECT_GE(load.cts_holds_a, 400u);
  EXPECT_GE(load.cts_holds_b, 400u);
  EXPECT_GE(load.rts_falls_a, 10u);
  EXPECT_GE(load.rts_falls_b, 10u);
  // Both directions finish within the line time plus what the holds take: about 6 % for the
  // wire's, and the readers' pauses past the 35 ms the ring holds (one read in 100 pauses for up
  // to 60 ms, one 128-byte read taking 1.4 ms of the line: up to 10 %). A write held past its
  // CTS, or an input hold released late, takes longer; a release lost stops the flow.
  const machine::Ticks line = LineTime(kBytes, kNullModemLoadBaud);
  for (const Flow* flow : {&load.ab, &load.ba}) {
    const machine::Ticks took = flow->last_byte_at - load.start;
    EXPECT_GE(took, line) << flow->name;
    EXPECT_LE(took, line * 125 / 100) << flow->name;
  }
}

}  // namespace
}  // namespace vx::driver::test
