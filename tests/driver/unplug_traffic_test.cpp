// The chip leaving during full-duplex traffic, over 24 seeds with preemption on
// (VX_STRESS_SEEDS and VX_STRESS_FIRST_SEED choose them; bench_unplug_traffic runs thousands).
#include "unplug_traffic.h"

#include <gtest/gtest.h>

#include "engine_races.h"
#include "machine/stress.h"

namespace vx::driver::test {
namespace {

TEST(UnplugDuringTraffic, PendingReadsAndWritesEndNothingLeaksAndTheReplugServes) {
  machine::Settings base;
  base.preemption_ppm = 50'000;
  const uint64_t seeds = StressSeeds(24);
  const auto failure = machine::RunSeeds(base, StressFirstSeed(), seeds, UnplugDuringTraffic);
  EXPECT_FALSE(failure.has_value()) << "seed " << failure->seed << ": " << failure->message;
  RecordProperty("seeds", static_cast<int>(seeds));
}

// The seed that once left a read pending after the unplug: the application's next read slipped in
// between the failed bulk-in read's time-out and the mark that the chip was gone.
TEST(UnplugDuringTraffic, AReadArrivingAsTheChipLeavesEnds) {
  machine::Settings base;
  base.preemption_ppm = 50'000;
  const auto failure = machine::RunSeeds(base, 6065, 1, UnplugDuringTraffic);
  EXPECT_FALSE(failure.has_value()) << "seed " << failure->seed << ": " << failure->message;
}

}  // namespace
}  // namespace vx::driver::test
