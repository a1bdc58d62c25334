// A bounded device-control fuzzing run for every build (the long run is a benchmark): seeded
// random codes, lengths and contents, with preemption, end as they must.
#include "ioctl_fuzz.h"

#include <gtest/gtest.h>

#include "machine/stress.h"

namespace vx::driver::test {
namespace {

TEST(IoctlFuzz, RandomControlCodesBetweenReadsAndWritesEndCleanly) {
  machine::Settings base;
  base.preemption_ppm = 20'000;
  const auto failure = machine::RunSeeds(base, 1, 6, [](const machine::Settings& settings) {
    return FuzzDeviceControl(settings, 2'000);
  });
  EXPECT_FALSE(failure.has_value()) << "seed " << failure->seed << ": " << failure->message;
}

}  // namespace
}  // namespace vx::driver::test
