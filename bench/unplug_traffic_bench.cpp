// The chip leaving at a seeded moment of full-duplex traffic (unplug_traffic.h) over many seeds
// with preemption on: one iteration runs VX_STRESS_SEEDS seeds (1,000 when unset) from
// VX_STRESS_FIRST_SEED (1 when unset) and fails with the first failing seed, which replays alone
// with VX_STRESS_FIRST_SEED set to it and VX_STRESS_SEEDS=1. Counter seeds: the seeds run.
#include <benchmark/benchmark.h>

#include <string>

#include "engine_races.h"
#include "machine/stress.h"
#include "unplug_traffic.h"

namespace {

using namespace vx;

void BM_UnplugDuringTraffic(benchmark::State& state) {
  machine::Settings base;
  base.preemption_ppm = 50'000;
  const uint64_t seeds = driver::test::StressSeeds(1'000);
  for (auto _ : state) {
    const auto failure = machine::RunSeeds(base, driver::test::StressFirstSeed(), seeds,
                                           driver::test::UnplugDuringTraffic);
    if (failure.has_value()) {
      state.SkipWithError(
          ("seed " + std::to_string(failure->seed) + ": " + failure->message).c_str());
      return;
    }
  }
  state.counters["seeds"] = static_cast<double>(seeds);
}

BENCHMARK(BM_UnplugDuringTraffic)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
