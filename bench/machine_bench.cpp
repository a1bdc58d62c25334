// The simulated machine's own cost: context switches per wall second and simulated seconds per
// wall second, with a periodic 1 ms timer and two processors kept busy by spinning work.
#include <benchmark/benchmark.h>

#include "machine/machine.h"

namespace {

using namespace vx::machine;

void BusyProcessorsWithPeriodicTimer(benchmark::State& state) {
  const Ticks simulated = Seconds(1);
  uint64_t switches = 0;
  for (auto _ : state) {
    Machine m;
    bool stop = false;
    DispatchWork tick_dpc;
    uint64_t ticks = 0;
    tick_dpc.run = [&] { ++ticks; };
    TimerEntry periodic;
    periodic.fire = [&] {
      m.QueueDispatch(tick_dpc);
      if (!stop) m.ArmTimer(periodic, m.Now() + Milliseconds(1));
    };
    // Each spinner busy-waits 100 us on the counter, then sleeps 100 us on a timer and runs again.
    struct Spinner {
      DispatchWork work;
      TimerEntry rest;
    } spinners[2];
    for (Spinner& s : spinners) {
      s.rest.fire = [&m, &s, &stop] {
        if (!stop) m.QueueDispatch(s.work);
      };
      s.work.run = [&m, &s] {
        Ticks start = m.ReadCounter();
        while (m.ReadCounter() - start < Microseconds(100)) {
        }
        m.ArmTimer(s.rest, m.Now() + Microseconds(100));
      };
      m.QueueDispatch(s.work);
    }
    m.ArmTimer(periodic, m.Now() + Milliseconds(1));
    m.RunFor(simulated);
    stop = true;
    m.RunUntilIdle();
    switches += m.trace().CountOf(TraceKind::kSwitch) + m.trace().CountOf(TraceKind::kPreempt);
    benchmark::DoNotOptimize(ticks);
  }
  state.counters["switches_per_s"] =
      benchmark::Counter(static_cast<double>(switches), benchmark::Counter::kIsRate);
  state.counters["sim_s_per_wall_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BusyProcessorsWithPeriodicTimer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
