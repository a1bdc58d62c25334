// Simulated line throughput of a null-modem pair of chips with RTS/CTS flow control, driven by
// hosts that serve each endpoint the moment the chip signals it ready, and the wall-clock cost of
// one simulated second. Counters: line_fraction (bits received per second over the line rate,
// both directions averaged) and wall_ms_per_sim_s.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "hardware/chip.h"
#include "hardware/line/null_modem_cable.h"
#include "hardware/profiles.h"
#include "machine/machine.h"

namespace {

using namespace vx;

// A host that keeps the bulk-out FIFO fed and the bulk-in FIFO drained.
class EagerHost : public usb::DevicePort {
 public:
  EagerHost(machine::Machine& machine, hardware::Chip& chip) : machine_(machine), chip_(chip) {}
  machine::Machine& machine() override { return machine_; }
  void Unplug() override { chip_.OnDetach(); }
  void EndpointReady(uint8_t endpoint) override {
    if (endpoint == chip_.profile().bulk_out_endpoint) Feed();
    if (endpoint == chip_.profile().bulk_in_endpoint) Drain();
  }
  void Start() {
    chip_.OnAttach(*this);
    chip_.log().capture_traffic = false;
    chip_.Control({0x00, 0x09, 1, 0, 0}, {});
    Feed();
    Drain();
  }
  void Feed() {
    while (chip_.Out(chip_.profile().bulk_out_endpoint, packet_) == usb::Handshake::kAck) {
      sent += packet_.size();
    }
  }
  void Drain() {
    for (;;) {
      usb::InReply r = chip_.In(chip_.profile().bulk_in_endpoint, 64);
      if (r.handshake != usb::Handshake::kAck) break;
      received += r.data.size();
    }
  }
  uint64_t sent = 0;
  uint64_t received = 0;

 private:
  machine::Machine& machine_;
  hardware::Chip& chip_;
  std::vector<uint8_t> packet_ = std::vector<uint8_t>(64, 0x55);
};

void Configure(hardware::Chip& chip, uint32_t baud) {
  const uint8_t coding[7] = {static_cast<uint8_t>(baud),
                             static_cast<uint8_t>(baud >> 8),
                             static_cast<uint8_t>(baud >> 16),
                             static_cast<uint8_t>(baud >> 24),
                             0,
                             0,
                             8};
  chip.Control({0x21, 0x20, 0, 0, 7}, coding);
  chip.Control({0x40, 0x01, 0x0000, 0x61, 0}, {});  // CTS output and RTS input handshake
  chip.Control({0x21, 0x22, 3, 0, 0}, {});
}

void BM_NullModemPair(benchmark::State& state) {
  const uint32_t baud = static_cast<uint32_t>(state.range(0));
  machine::Machine m;
  hardware::Chip a(hardware::profiles::QR());
  hardware::Chip b(hardware::profiles::QR());
  EagerHost ha(m, a);
  EagerHost hb(m, b);
  hardware::line::NullModemCable cable(a.line(), b.line());
  ha.Start();
  hb.Start();
  Configure(a, baud);
  Configure(b, baud);
  const machine::Ticks slice = machine::Milliseconds(100);
  double wall_seconds = 0;
  machine::Ticks simulated = 0;
  uint64_t received = 0;
  for (auto _ : state) {
    const uint64_t before = ha.received + hb.received;
    const auto start = std::chrono::steady_clock::now();
    m.RunFor(slice);
    wall_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    simulated += slice;
    received += ha.received + hb.received - before;
  }
  const double sim_seconds = double(simulated) / machine::kTicksPerSecond;
  state.counters["line_fraction"] = double(received) * 10 / 2 / (double(baud) * sim_seconds);
  state.counters["wall_ms_per_sim_s"] = 1000 * wall_seconds / sim_seconds;
  state.counters["overruns"] = double(a.uart().overruns() + b.uart().overruns());
}

BENCHMARK(BM_NullModemPair)->Arg(921'600)->Arg(12'000'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
