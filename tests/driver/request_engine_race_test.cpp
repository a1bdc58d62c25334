// The serial request engine's races under the stress runner, with preemption on: cancels against
// completions, total timers against data, purges against starts, and the chip leaving against
// all of them. VX_STRESS_SEEDS sets the seeds per race (the suite runs a short version; the
// engine-race benchmark runs many more).
#include <gtest/gtest.h>

#include "driver_bench.h"
#include "engine_kinds.h"
#include "engine_races.h"
#include "machine/stress.h"

namespace vx::driver::test {
namespace {

void Race(RaceMix mix) {
  machine::Settings base;
  base.preemption_ppm = 50'000;
  const uint64_t seeds = StressSeeds(75);
  const auto failure =
      machine::RunSeeds(base, StressFirstSeed(), seeds,
                        [mix](const machine::Settings& s) { return EngineRace(s, mix); });
  EXPECT_FALSE(failure.has_value()) << "seed " << failure->seed << ": " << failure->message;
  ::testing::Test::RecordProperty("seeds", static_cast<int>(seeds));
}

TEST(RequestEngineRace, CancelsAgainstCompletions) { Race({.cancels = true}); }
TEST(RequestEngineRace, TotalTimersAgainstData) { Race({.timers = true}); }
TEST(RequestEngineRace, PurgesAgainstStarts) { Race({.cancels = true, .purges = true}); }
TEST(RequestEngineRace, UnplugAgainstEverything) {
  Race({.cancels = true, .timers = true, .purges = true, .unplug = true});
}

// Seeds with many preemptions for a race pinned to one instant: `scenario` returns what went wrong.
void AtOneInstant(
    const std::function<std::string(EngineKinds&, const io::UserFileRef&)>& scenario) {
  machine::Settings base;
  base.preemption_ppm = 250'000;
  const auto failure =
      machine::RunSeeds(base, StressFirstSeed(), StressSeeds(75), [&](const machine::Settings& s) {
        DriverBench bench(s);
        bench.Plug(hardware::profiles::QR());
        EngineKinds kinds(bench.machine, bench.Port(u"\\Device\\VornelixSerial0"));
        io::UserFileRef file = kinds.Open();
        std::string problems = scenario(kinds, file);
        for (const std::string& fault : kinds.faults) problems += fault + "; ";
        return problems;
      });
  EXPECT_FALSE(failure.has_value()) << "seed " << failure->seed << ": " << failure->message;
}

// Application threads released together: each waits for `go`, then runs its part.
std::vector<machine::ContextId> Released(machine::Machine& m, machine::Event& go,
                                         std::vector<std::function<void()>> parts) {
  std::vector<machine::ContextId> ids;
  for (auto& part : parts) {
    ids.push_back(m.Spawn("application", [&go, part] {
      go.Wait();
      part();
    }));
  }
  return ids;
}

// One thread cancels the current request, the only one of its kind, as another issues the next:
// the next request becomes current either way, never left in the queue behind an empty slot.
TEST(RequestEngineRace, ARequestArrivingAsTheCurrentOneIsCancelledIsServed) {
  AtOneInstant([](EngineKinds& kinds, const io::UserFileRef& file) {
    machine::Machine& m = kinds.machine;
    Issued& first = kinds.RequestFrom(file, {.data_ms = 0});
    Issued* second = nullptr;
    machine::Event go;
    for (machine::ContextId id :
         Released(m, go,
                  {[&] { (void)io::CancelUserRequests(file, first.issuer); },
                   [&] { second = &kinds.Request(file, {.data_ms = 1, .bytes = 1}); }})) {
      go.Set();
      m.Join(id);
    }
    m.RunUntilIdle();
    std::string problems;
    if (first.status != STATUS_CANCELLED) problems += "first not cancelled; ";
    if (second->completions != 1 || second->status != STATUS_SUCCESS) {
      problems += "second left waiting; ";
      (void)io::CancelUserRequests(file, machine::kNoContext);
      m.RunUntilIdle();
    }
    return problems;
  });
}

// A purge flushes the read kind as the current request's data arrives: the data path and the
// flush's call of the cancel routine meet on the request's cancel reference; the request
// completes once.
TEST(RequestEngineRace, APurgeAsTheCurrentRequestsDataArrivesFinishesItOnce) {
  AtOneInstant([](EngineKinds& kinds, const io::UserFileRef& file) {
    machine::Machine& m = kinds.machine;
    Issued& current = kinds.Request(file, {.data_ms = 4, .bytes = 2});
    Issued* purge = nullptr;
    machine::Event go;
    const std::vector<machine::ContextId> ids =
        Released(m, go, {[&] { purge = &kinds.Control(file, kIoctlEnginePurge, nullptr, 0); }});
    // The data falls due while the purging thread is ready to run: the counter read that passes
    // the due time hands the data path to a processor.
    m.RunFor(current.issued_at + machine::Milliseconds(4) - machine::Microseconds(1) - m.Now());
    go.Set();
    while (m.Now() <= current.issued_at + machine::Milliseconds(4)) {
      (void)KeQueryPerformanceCounter(nullptr);
    }
    for (machine::ContextId id : ids) m.Join(id);
    m.RunUntilIdle();
    std::string problems;
    if (current.completions != 1) {
      problems += "current completed " + std::to_string(current.completions) + " times; ";
    }
    if (current.status != STATUS_SUCCESS && current.status != STATUS_CANCELLED) {
      problems += "current status; ";
    }
    if (purge->status != STATUS_SUCCESS) problems += "purge status; ";
    return problems;
  });
}

}  // namespace
}  // namespace vx::driver::test
