// The seeded renaming scenarios, short: random registry contents and chip strings, and adapters
// asking for fixed COM numbers plugged in random order (bench_renaming runs them at length).
#include "renaming_scenarios.h"

#include <gtest/gtest.h>

#include "machine/stress.h"

namespace vx::driver::test {
namespace {

TEST(RenamingFuzz, RandomRegistryAndChipStringsWriteOnlyTheDevicesPlaces) {
  const auto failure = machine::RunSeeds({}, 1, 24, FuzzRenaming);
  EXPECT_FALSE(failure.has_value()) << "seed " << failure->seed << ": " << failure->message;
}

TEST(RenamingAdapters, TwoAdaptersEndWithDistinctNumbers) {
  const auto failure = machine::RunSeeds(
      {}, 1, 12, [](const machine::Settings& s) { return PlugAdaptersAskingForNumbers(s, 2); });
  EXPECT_FALSE(failure.has_value()) << "seed " << failure->seed << ": " << failure->message;
}

TEST(RenamingAdapters, EightAdaptersEndWithDistinctNumbers) {
  const auto failure = machine::RunSeeds(
      {}, 1, 4, [](const machine::Settings& s) { return PlugAdaptersAskingForNumbers(s, 8); });
  EXPECT_FALSE(failure.has_value()) << "seed " << failure->seed << ": " << failure->message;
}

}  // namespace
}  // namespace vx::driver::test
