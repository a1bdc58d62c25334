// A mebibyte each way between two ports on a null-modem cable with RTS/CTS, slow readers and a
// flaky CTS (null_modem_load.h): every byte arrives once and in order, no FIFO overruns, and the
// line carries the data at the rate the CTS holds leave it. bench_null_modem_load runs larger
// streams.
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
  // About 6 % of the time held, over 12 s.
  EXPECT_GE(load.cts_holds_a, 400u);
  EXPECT_GE(load.cts_holds_b, 400u);
  // Both directions finish within the line time plus the share of it CTS was held, and a
  // little for the last reads; a write held past its CTS, or a lost hold release, takes longer.
  const machine::Ticks line = LineTime(kBytes, kNullModemLoadBaud);
  for (const Flow* flow : {&load.ab, &load.ba}) {
    const machine::Ticks took = flow->last_byte_at - load.start;
    EXPECT_GE(took, line) << flow->name;
    EXPECT_LE(took, line * 110 / 100) << flow->name;
  }
}

}  // namespace
}  // namespace vx::driver::test
