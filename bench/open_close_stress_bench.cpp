// The port's close and system sleep against pending requests over many seeds, with preemption on:
// one iteration runs VX_STRESS_SEEDS seeds (10,000 when unset) of each race from
// VX_STRESS_FIRST_SEED (1 when unset) and fails with the first failing seed, which replays alone
// with VX_STRESS_FIRST_SEED set to it and VX_STRESS_SEEDS=1. Counter seeds: the seeds run.
#include <benchmark/benchmark.h>

#include <string>

#include "engine_races.h"
#include "machine/stress.h"
#include "open_close_races.h"

namespace {

using namespace vx;

void BM_Race(benchmark::State& state, std::string (*race)(const machine::Settings&)) {
  machine::Settings base;
  base.preemption_ppm = 50'000;
  const uint64_t seeds = driver::test::StressSeeds(10'000);
  for (auto _ : state) {
    const auto failure = machine::RunSeeds(base, driver::test::StressFirstSeed(), seeds, race);
    if (failure.has_value()) {
      state.SkipWithError(
          ("seed " + std::to_string(failure->seed) + ": " + failure->message).c_str());
      return;
    }
  }
  state.counters["seeds"] = static_cast<double>(seeds);
}

BENCHMARK_CAPTURE(BM_Race, close_against_requests, driver::test::CloseAgainstRequests)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Race, sleep_against_requests, driver::test::SleepAgainstRequests)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
