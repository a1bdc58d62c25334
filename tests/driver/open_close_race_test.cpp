// Close and power-down against pending requests under the stress runner, with preemption on.
// VX_STRESS_SEEDS sets the seeds per race and VX_STRESS_FIRST_SEED the first (a failing seed
// replays alone with it); the suite runs a short version, bench_open_close_stress many more.
#include <gtest/gtest.h>

#include "engine_races.h"
#include "machine/stress.h"
#include "open_close_races.h"

namespace vx::driver::test {
namespace {

void RunRace(std::string (*race)(const machine::Settings&)) {
  machine::Settings base;
  base.preemption_ppm = 50'000;
  const uint64_t seeds = StressSeeds(100);
  const auto failure = machine::RunSeeds(base, StressFirstSeed(), seeds, race);
  EXPECT_FALSE(failure.has_value()) << "seed " << failure->seed << ": " << failure->message;
  ::testing::Test::RecordProperty("seeds", static_cast<int>(seeds));
}

TEST(OpenCloseRace, CloseAgainstPendingRequests) { RunRace(CloseAgainstRequests); }
TEST(OpenCloseRace, SleepAgainstPendingRequests) { RunRace(SleepAgainstRequests); }

}  // namespace
}  // namespace vx::driver::test
