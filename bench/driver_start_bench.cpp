// Plug-in to a started port, per adapter profile: the wall cost of bringing one chip up through
// the bus, the PnP manager and the driver's device creation and start-up, and the virtual time the
// machine spent on it (counter virtual_ms). The wall time includes up to 1 ms of virtual time run
// past the start (the run goes on in 1 ms steps until the start is seen). The machine is booted
// with the driver loaded before each measurement; a profile whose start fails (a refused
// counterfeit) is measured to the failure and reports started = 0.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "hardware/chip.h"
#include "io/pnp_manager.h"
#include "machine/machine.h"
#include "rig/rig.h"
#include "usb/bus.h"

namespace {

using namespace vx;

constexpr machine::Ticks kStep = machine::kTicksPerMillisecond;
constexpr machine::Ticks kGiveUp = 30 * machine::kTicksPerSecond;

bool StartDecided(io::PnpManager& pnp, usb::Bus& bus, usb::PortId port, bool* started) {
  const usb::DeviceHandle device = bus.DeviceOnPort(port);
  if (device == 0) return false;
  const auto node = pnp.NodeOfUsbDevice(device);
  if (!node) return false;
  *started = node->state == io::DeviceNodeState::kStarted;
  return *started || node->state == io::DeviceNodeState::kStartFailed;
}

void BM_PlugToStarted(benchmark::State& state, const std::string& name) {
  const hardware::ChipProfile profile = *rig::ProfileByName(name);
  double virtual_ms = 0;
  int64_t started_count = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto assembly = std::make_unique<rig::Rig>();
    auto chip = std::make_unique<hardware::Chip>(profile);
    machine::Machine& m = assembly->machine();
    auto& bus = m.Component<usb::Bus>();
    auto& pnp = m.Component<io::PnpManager>();
    state.ResumeTiming();

    const machine::Ticks plugged = m.Now();
    const usb::PortId port = bus.Plug(*chip);
    // A watcher inside the machine notes the moment the start is decided; the run goes on in
    // steps until it has.
    bool started = false, watched = false;
    machine::Ticks decided_at = 0;
    m.Spawn("start watch", [&] {
      m.WaitUntil([&] { return StartDecided(pnp, bus, port, &started); }, kGiveUp, "start");
      decided_at = m.Now();
      watched = true;
    });
    while (!watched) m.RunFor(kStep);
    const machine::Ticks spent = decided_at - plugged;

    state.PauseTiming();
    if (spent >= kGiveUp) state.SkipWithError("no start decided in 30 s");
    virtual_ms += static_cast<double>(spent) / machine::kTicksPerMillisecond;
    started_count += started ? 1 : 0;
    bus.Unplug(port);
    m.RunUntilIdle();
    chip.reset();
    assembly.reset();
    state.ResumeTiming();
  }
  state.counters["virtual_ms"] = benchmark::Counter(virtual_ms, benchmark::Counter::kAvgIterations);
  state.counters["started"] =
      benchmark::Counter(static_cast<double>(started_count), benchmark::Counter::kAvgIterations);
}

}  // namespace

int main(int argc, char** argv) {
  for (const std::string& name : rig::ProfileNames()) {
    benchmark::RegisterBenchmark(("PlugToStarted/" + name).c_str(), BM_PlugToStarted, name)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
