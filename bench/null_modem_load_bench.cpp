// Larger streams of the null-modem load test (null_modem_load.h): two ports on a null-modem cable
// at 921,600 bit/s with RTS/CTS, slow readers holding the far writer through RTS and a flaky CTS,
// the stream each way 16 MiB, or VX_LOAD_MIB mebibytes (1024 for a gibibyte: about 3.6 h of
// virtual time). Fails when a byte is lost, doubled or out of order. Counters: line_fraction (the
// slower direction, 10-bit characters per second over the line rate), sim_s (virtual seconds),
// sim_s_per_wall_s and sim_s_per_cpu_s (virtual seconds per second of processor time of all the
// process's threads: the figure that holds on a host busy with other work).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "null_modem_load.h"

namespace {

using namespace vx;

uint64_t StreamBytes() {
  const char* text = std::getenv("VX_LOAD_MIB");
  return (text != nullptr ? std::strtoull(text, nullptr, 10) : 16) << 20;
}

void BM_NullModemLoad(benchmark::State& state) {
  const uint64_t bytes = StreamBytes();
  for (auto _ : state) {
    driver::test::DriverBench bench;
    const auto wall_start = std::chrono::steady_clock::now();
    const std::clock_t cpu_start = std::clock();
    // Twice the line time: the holds take up to a quarter of it.
    const machine::Ticks limit =
        2 * driver::test::LineTime(bytes, driver::test::kNullModemLoadBaud);
    const driver::test::NullModemLoad load = driver::test::RunNullModemLoad(bench, bytes, limit);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    const double cpu = double(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    const std::string problem = load.setup_failure + load.ab.Problem() + load.ba.Problem() +
                                (load.overruns != 0 ? "FIFO overruns" : "");
    if (!load.in_time || !problem.empty()) {
      state.SkipWithError(("stopped or damaged: " + problem).c_str());
      return;
    }
    const machine::Ticks took = std::max(load.ab.last_byte_at, load.ba.last_byte_at) - load.start;
    const double sim = double(took) / machine::kTicksPerSecond;
    state.counters["line_fraction"] =
        double(driver::test::LineTime(bytes, driver::test::kNullModemLoadBaud)) / double(took);
    state.counters["sim_s"] = sim;
    state.counters["sim_s_per_wall_s"] = sim / wall;
    state.counters["sim_s_per_cpu_s"] = sim / cpu;
    state.counters["mib_each_way"] = double(bytes >> 20);
  }
}

BENCHMARK(BM_NullModemLoad)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
