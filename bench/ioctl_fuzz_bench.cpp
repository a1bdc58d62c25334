// Device-control fuzzing (ioctl_fuzz.h) at length: one iteration runs VX_STRESS_SEEDS seeds
// (100 when unset) from VX_STRESS_FIRST_SEED (1 when unset), VX_FUZZ_CALLS calls each (100,000
// when unset: ten million calls in all), and fails with the first failing seed. Counters: the
// calls made, and calls per wall second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "engine_races.h"
#include "ioctl_fuzz.h"
#include "machine/stress.h"

namespace {

using namespace vx;

uint64_t CallsPerSeed() {
  const char* text = std::getenv("VX_FUZZ_CALLS");
  return text != nullptr ? std::strtoull(text, nullptr, 10) : 100'000;
}

void BM_FuzzDeviceControl(benchmark::State& state) {
  machine::Settings base;
  base.preemption_ppm = 20'000;
  const uint64_t seeds = driver::test::StressSeeds(100);
  const uint64_t calls = CallsPerSeed();
  for (auto _ : state) {
    const auto failure = machine::RunSeeds(
        base, driver::test::StressFirstSeed(), seeds,
        [calls](const machine::Settings& s) { return driver::test::FuzzDeviceControl(s, calls); });
    if (failure.has_value()) {
      state.SkipWithError(
          ("seed " + std::to_string(failure->seed) + ": " + failure->message).c_str());
      return;
    }
  }
  state.counters["calls"] = static_cast<double>(seeds * calls);
  state.counters["calls_per_s"] =
      benchmark::Counter(static_cast<double>(seeds * calls), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_FuzzDeviceControl)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
