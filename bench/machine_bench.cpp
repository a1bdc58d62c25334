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
    // Each spinner busy-waits 100 us on the counter, then rests 100 us until a hardware event
    // (timers would hold it to the 1 ms clock tick) and runs again.
    DispatchWork spinners[2];
    for (DispatchWork& s : spinners) {
      s.run = [&m, &s, &stop] {
        Ticks start = m.ReadCounter();
        while (m.ReadCounter() - start < Microseconds(100)) {
        }
        m.ScheduleEvent(m.Now() + Microseconds(100), [&m, &s, &stop] {
          if (!stop) m.QueueDispatch(s);
        });
      };
      m.QueueDispatch(s);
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
