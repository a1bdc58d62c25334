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

}  // namespace
}  // namespace vx::driver::test
