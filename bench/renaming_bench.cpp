// The seeded renaming scenarios at length: one iteration runs VX_STRESS_SEEDS seeds (200 when
// unset) from VX_STRESS_FIRST_SEED (1 when unset) of the registry and chip-string fuzzing and of
// eight adapters asking for fixed COM numbers, and fails with the first failing seed.
#include <benchmark/benchmark.h>

#include <string>

#include "engine_races.h"
#include "machine/stress.h"
#include "renaming_scenarios.h"

namespace {

using namespace vx;

void Run(benchmark::State& state, const std::function<std::string(const machine::Settings&)>& run) {
  const uint64_t seeds = driver::test::StressSeeds(200);
  for (auto _ : state) {
    const auto failure = machine::RunSeeds({}, driver::test::StressFirstSeed(), seeds, run);
    if (failure.has_value()) {
      state.SkipWithError(
          ("seed " + std::to_string(failure->seed) + ": " + failure->message).c_str());
      return;
    }
  }
  state.counters["seeds"] = static_cast<double>(seeds);
}

void BM_FuzzRenaming(benchmark::State& state) { Run(state, driver::test::FuzzRenaming); }

void BM_EightAdaptersAskingForNumbers(benchmark::State& state) {
  Run(state,
      [](const machine::Settings& s) { return driver::test::PlugAdaptersAskingForNumbers(s, 8); });
}

BENCHMARK(BM_FuzzRenaming)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_EightAdaptersAskingForNumbers)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
