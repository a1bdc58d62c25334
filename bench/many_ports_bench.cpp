// 64 adapters of the product identity on one bus (and 32 for comparison), each with a loopback
// plug at 115,200 bit/s and RTS/CTS hand flow, all moving data at once: on every port an
// application writes a stream (writes of up to 1 KiB) and reads it back (reads of up to 256 bytes),
// a second of the line per port, and every byte is checked. 64 ports need 1.47 MB/s across the bus
// both ways, more than its bulk capacity of 1.216 MB/s, so they share it; 32 need 0.74 MB/s.
// Counters: line_fraction (per port, 10-bit characters per second over the line rate, the slowest
// port), bus_fraction (bytes across the bus both ways over the bulk capacity: 19 packets of 64
// bytes per 1 ms frame), sim_s_per_wall_s and wall_ns_per_byte.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "port_traffic.h"
#include "rig/rig.h"

namespace {

using namespace vx;
using driver::test::Flow;

constexpr ULONG kBaud = 115'200;
constexpr uint64_t kBytes = kBaud / 10;  // a second of the line
constexpr double kBulkBytesPerSecond = 1216.0 * 1000;

void BM_ManyPorts(benchmark::State& state) {
  const int ports = static_cast<int>(state.range(0));
  rig::Rig rig;
  machine::Machine& m = rig.machine();
  m.Component<usb::Bus>().log().set_capacity(0);
  for (int i = 0; i < ports; ++i) {
    rig.chip(rig.Plug(rig::ProductAdapter())).log().capture_traffic = false;
  }
  std::vector<HANDLE> handles;
  for (int i = 0; i < ports; ++i) {
    std::string error;
    const int com = std::stoi(rig.View(static_cast<size_t>(i)).port_name.substr(3));
    HANDLE handle = driver::test::OpenPort(com, {.baud = kBaud, .rts_cts = true}, &error);
    if (handle == INVALID_HANDLE_VALUE) {
      state.SkipWithError(error.c_str());
      return;
    }
    handles.push_back(handle);
  }
  double slowest = 1, span = 0, sim = 0, wall = 0, cpu = 0;
  uint64_t moved = 0, seed = 0;
  for (auto _ : state) {
    std::vector<Flow> flows(ports);
    std::vector<Flow*> running;
    for (int i = 0; i < ports; ++i) {
      flows[i] = Flow{.name = "COM" + std::to_string(i + 3),
                      .from = handles[i],
                      .to = handles[i],
                      .bytes = kBytes,
                      .seed = ++seed,
                      .max_write = 1024,
                      .max_read = 256};
      running.push_back(&flows[i]);
    }
    const auto wall_start = std::chrono::steady_clock::now();
    const std::clock_t cpu_start = std::clock();
    const machine::Ticks start = m.Now();
    const bool in_time = driver::test::RunFlows(m, running, machine::Seconds(30));
    const double wall_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    machine::Ticks last = start;
    for (const Flow& flow : flows) {
      if (!flow.Problem().empty() || !in_time) {
        state.SkipWithError(("lost or late: " + flow.Problem()).c_str());
        return;
      }
      last = std::max(last, flow.last_byte_at);
      const double took = double(flow.last_byte_at - start) / machine::kTicksPerSecond;
      slowest = std::min(slowest, double(kBytes) * 10 / kBaud / took);
    }
    span += double(last - start) / machine::kTicksPerSecond;
    sim += double(m.Now() - start) / machine::kTicksPerSecond;
    wall += wall_s;
    cpu += double(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    moved += kBytes * ports;
  }
  for (HANDLE handle : handles) CloseHandle(handle);
  state.counters["line_fraction"] = slowest;
  state.counters["bus_fraction"] = 2.0 * double(moved) / (span * kBulkBytesPerSecond);
  state.counters["sim_s_per_wall_s"] = sim / wall;
  state.counters["sim_s_per_cpu_s"] = sim / cpu;
  state.counters["wall_ns_per_byte"] = wall * 1e9 / double(moved);
}

BENCHMARK(BM_ManyPorts)->Arg(64)->Arg(32)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
