// The serial request engine's races under the stress runner, with preemption on: cancels against
// completions, total timers against data, purges against starts, and the chip leaving against
// all of them. VX_STRESS_SEEDS sets the seeds per race (the suite runs a short version; the
// engine-race benchmark runs many more).
#include <gtest/gtest.h>

#include "engine_races.h"
#include "machine/stress.h"

namespace vx::driver::test {
namespace {

void Race(RaceMix mix) {
  machine::Settings base;
  base.preemption_ppm = 50'000;
  const uint64_t seeds = StressSeeds(75);
  const auto failure = machine::RunSeeds(
      base, 1, seeds, [mix](const machine::Settings& s) { return EngineRace(s, mix); });
  EXPECT_FALSE(failure.has_value()) << "seed " << failure->seed << ": " << failure->message;
  ::testing::Test::RecordProperty("seeds", static_cast<int>(seeds));
}

TEST(RequestEngineRace, CancelsAgainstCompletions) { Race({.cancels = true}); }
TEST(RequestEngineRace, TotalTimersAgainstData) { Race({.timers = true}); }
TEST(RequestEngineRace, PurgesAgainstStarts) { Race({.cancels = true, .purges = true}); }
TEST(RequestEngineRace, UnplugAgainstEverything) {
  Race({.cancels = true, .timers = true, .purges = true, .unplug = true});
}

}  // namespace
}  // namespace vx::driver::test
