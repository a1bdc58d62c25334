// Data through the whole stack on one adapter of the product identity (Win32, I/O manager,
// driver, USB, chip, line) at 115,200, 921,600 and 12,000,000 bit/s with RTS/CTS hand flow, as
// an application moves it: writes of up to 4 KiB, reads of up to 4 KiB, no pauses.
//  - transmit: the application writes a stream; a device on the line takes it;
//  - receive: a device on the line sends a stream (honouring RTS); the application reads it;
//  - duplex: a loopback plug; the application writes the stream and reads it back at once, so
//    both directions of the line and of the bus carry it.
// Each iteration moves a second of the line (half a second at 12,000,000) and checks every byte.
// Counters: line_fraction (10-bit characters delivered per second over the line rate, from the
// first write or send to the last byte's arrival), bus_fraction (bytes across the bus both ways
// over the bulk capacity the directions share: 19 packets of 64 bytes per 1 ms frame),
// wall_ns_per_byte (wall time per payload byte), sim_s_per_wall_s, and sim_s_per_cpu_s (virtual
// seconds per second of processor time of all the process's threads: the figure that holds on a
// host busy with other work).
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "hardware/line/scripted_peer.h"
#include "port_traffic.h"
#include "rig/rig.h"

namespace {

using namespace vx;
using driver::test::ByteStream;
using driver::test::Flow;

enum class Mode { kTransmit, kReceive, kDuplex };

constexpr double kBulkBytesPerSecond = 1216.0 * 1000;
constexpr int kDataBits = 8;  // the traffic library opens ports at 8N1

double Seconds(machine::Ticks ticks) { return double(ticks) / machine::kTicksPerSecond; }

void BM_PortThroughput(benchmark::State& state, Mode mode) {
  const ULONG baud = static_cast<ULONG>(state.range(0));
  rig::Rig rig;
  hardware::Chip& chip = rig.chip(rig.Plug(rig::ProductAdapter(
      mode == Mode::kDuplex ? rig::LinePeer::kLoopback : rig::LinePeer::kNone)));
  chip.log().capture_traffic = false;
  machine::Machine& m = rig.machine();
  m.Component<usb::Bus>().log().set_capacity(0);
  std::string error;
  HANDLE handle = driver::test::OpenPort(3, {.baud = baud, .rts_cts = true}, &error);
  if (handle == INVALID_HANDLE_VALUE) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::unique_ptr<hardware::line::ScriptedPeer> peer;
  if (mode != Mode::kDuplex) {
    peer = std::make_unique<hardware::line::ScriptedPeer>(m, chip.line());
    peer->SetFormat({.baud = baud, .data_bits = kDataBits, .parity = hardware::Parity::kNone});
    peer->SetInputs({.cts = true, .dsr = true, .dcd = true});
    peer->HonourRts(true);
  }

  const uint64_t bytes = baud / 10 / (baud > 1'000'000 ? 2 : 1);
  double line = 0, span = 0, sim = 0, wall = 0, cpu = 0;
  uint64_t moved = 0, seed = 0;
  for (auto _ : state) {
    ++seed;
    Flow flow{.name = "stream",
              .from = mode == Mode::kReceive ? INVALID_HANDLE_VALUE : handle,
              .to = mode == Mode::kTransmit ? INVALID_HANDLE_VALUE : handle,
              .bytes = bytes,
              .seed = seed};
    if (mode == Mode::kReceive) {
      ByteStream stream(seed, kDataBits);
      std::vector<uint8_t> data(bytes);
      for (uint8_t& b : data) b = stream.Next();
      peer->Send(data);
    }
    if (peer) peer->ClearReceived();
    const auto wall_start = std::chrono::steady_clock::now();
    const std::clock_t cpu_start = std::clock();
    const machine::Ticks start = m.Now();
    bool ok = driver::test::RunFlows(m, {&flow}, machine::Seconds(30));
    machine::Ticks end = flow.last_byte_at;
    if (ok && mode == Mode::kTransmit) {
      while (peer->received().size() < bytes && m.Now() - start < machine::Seconds(30)) {
        m.RunFor(machine::Microseconds(100));
      }
      ok = peer->received().size() == bytes;
      if (ok) end = peer->received().back().time;
      ByteStream stream(seed, kDataBits);
      for (const auto& r : peer->received()) ok = ok && r.value == stream.Next() && r.errors == 0;
    }
    const double wall_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    if (!ok || !flow.Problem().empty()) {
      state.SkipWithError(("the stream did not arrive intact: " + flow.Problem()).c_str());
      break;
    }
    line += Seconds(driver::test::LineTime(bytes, baud));
    span += Seconds(end - start);
    sim += Seconds(m.Now() - start);
    wall += wall_s;
    cpu += double(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    moved += bytes;
  }
  CloseHandle(handle);
  if (moved == 0) return;
  const double bus_bytes = double(moved) * (mode == Mode::kDuplex ? 2 : 1);
  state.counters["line_fraction"] = line / span;
  state.counters["bus_fraction"] = bus_bytes / (span * kBulkBytesPerSecond);
  state.counters["wall_ns_per_byte"] = wall * 1e9 / double(moved);
  state.counters["sim_s_per_wall_s"] = sim / wall;
  state.counters["sim_s_per_cpu_s"] = sim / cpu;
}

void Rates(benchmark::internal::Benchmark* b) {
  for (int64_t baud : {115'200, 921'600, 12'000'000}) b->Arg(baud);
  b->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_CAPTURE(BM_PortThroughput, transmit, Mode::kTransmit)->Apply(Rates);
BENCHMARK_CAPTURE(BM_PortThroughput, receive, Mode::kReceive)->Apply(Rates);
BENCHMARK_CAPTURE(BM_PortThroughput, duplex, Mode::kDuplex)->Apply(Rates);

}  // namespace

BENCHMARK_MAIN();
