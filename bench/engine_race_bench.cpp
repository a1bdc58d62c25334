// The serial request engine's races (the suite's RequestEngineRace tests) over many seeds, outside
// CI: each race runs VX_STRESS_SEEDS seeds (2,500 by default, 10,000 in all) from
// VX_STRESS_FIRST_SEED (1 by default), with preemption on. Counters: seeds run, failures, and the
// first failing seed (0: none), whose complaint is printed; a failing seed replays exactly in the
// race's test with VX_STRESS_FIRST_SEED set to it and VX_STRESS_SEEDS=1.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <string>

#include "engine_races.h"
#include "machine/stress.h"

namespace {

using vx::driver::test::EngineRace;
using vx::driver::test::RaceMix;

void BM_EngineRace(benchmark::State& state, RaceMix mix) {
  const uint64_t seeds = vx::driver::test::StressSeeds(2500);
  vx::machine::Settings base;
  base.preemption_ppm = 50'000;
  uint64_t failures = 0;
  uint64_t first_failure = 0;
  for (auto _ : state) {
    const uint64_t first = vx::driver::test::StressFirstSeed();
    for (uint64_t seed = first; seed < first + seeds; ++seed) {
      const std::optional<vx::machine::StressFailure> failure = vx::machine::RunSeeds(
          base, seed, 1, [mix](const vx::machine::Settings& s) { return EngineRace(s, mix); });
      if (!failure) continue;
      ++failures;
      if (first_failure == 0) {
        first_failure = seed;
        std::fprintf(stderr, "seed %llu: %s\n", static_cast<unsigned long long>(seed),
                     failure->message.c_str());
      }
    }
  }
  state.counters["seeds"] = static_cast<double>(seeds);
  state.counters["failures"] = static_cast<double>(failures);
  state.counters["first_failing_seed"] = static_cast<double>(first_failure);
}

}  // namespace

int main(int argc, char** argv) {
  const std::pair<const char*, RaceMix> races[] = {
      {"CancelsAgainstCompletions", {.cancels = true}},
      {"TotalTimersAgainstData", {.timers = true}},
      {"PurgesAgainstStarts", {.cancels = true, .purges = true}},
      {"UnplugAgainstEverything",
       {.cancels = true, .timers = true, .purges = true, .unplug = true}},
  };
  for (const auto& [name, mix] : races) {
    benchmark::RegisterBenchmark((std::string("EngineRace/") + name).c_str(), BM_EngineRace, mix)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
