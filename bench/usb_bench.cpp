// Wall cost of transfers on the simulated USB bus: one 64-byte bulk IN and one control read,
// each as a round trip from a test's main context (submit, let the machine run until idle), and
// chained from the completion inside the scheduler (the bus's own cost), with the transfer log
// on and off.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "machine/machine.h"
#include "usb/bus.h"

namespace {

using namespace vx;
using usb::Handshake;

constexpr uint8_t kBulkIn = 0x81;
const usb::SetupPacket kVendorRead{0xC0, 0x01, 0x8484, 0, 8};

// Always has a full packet and answers every control request with eight bytes.
class ReadyDevice : public usb::DeviceModel {
 public:
  void OnAttach(usb::DevicePort&) override {}
  void OnDetach() override {}
  usb::ControlReply Control(const usb::SetupPacket& s, std::span<const uint8_t>) override {
    if ((s.bmRequestType & 0x60) == 0 && s.bRequest == usb::request::kGetDescriptor) {
      switch (s.wValue >> 8) {
        case usb::descriptor_type::kDevice:
          return {Handshake::kAck, usb::BuildDeviceDescriptor(descriptor_), 0};
        case usb::descriptor_type::kConfiguration:
          return {Handshake::kAck, configuration_, 0};
        default:
          return {Handshake::kStall, {}, 0};
      }
    }
    return {Handshake::kAck, std::vector<uint8_t>(8, 0x55), 0};
  }
  usb::InReply In(uint8_t, size_t max_bytes) override {
    return {Handshake::kAck, std::vector<uint8_t>(max_bytes, 0xAA)};
  }
  Handshake Out(uint8_t, std::span<const uint8_t>) override { return Handshake::kAck; }

 private:
  usb::DeviceDescriptor descriptor_{18, 1, 0x0200, 0, 0, 0, 64, 0x1234, 0x5678, 0x0100, 0, 0, 0, 1};
  std::vector<uint8_t> configuration_ = usb::ConfigurationBuilder()
                                            .Interface(0, 0, 0xFF)
                                            .Endpoint(kBulkIn, usb::EndpointType::kBulk, 64)
                                            .Build();
};

struct Rig {
  machine::Machine m;
  usb::Bus& bus = m.Component<usb::Bus>();
  ReadyDevice device;
  usb::DeviceHandle handle = 0;

  Rig() {
    bus.Plug(device);
    m.RunUntilIdle();
    if (bus.Devices().empty()) std::abort();
    handle = bus.Devices().front();
  }
};

// Submits one transfer and runs the machine until it has completed.
template <class Submit>
void RoundTrip(benchmark::State& state, Submit submit) {
  Rig rig;
  rig.bus.log().set_capacity(state.range(0) != 0 ? usb::TransferLog::kDefaultCapacity : 0);
  bool done = false;
  const usb::Completion on_done = [&](const usb::TransferResult& r) {
    done = usb::IsSuccess(r.status);
  };
  for (auto _ : state) {
    done = false;
    submit(rig, on_done);
    rig.m.RunUntilIdle();
    if (!done) state.SkipWithError("transfer failed");
  }
  state.SetItemsProcessed(state.iterations());
}

// Submits the next transfer from each completion, so only the bus and its events are measured.
template <class Submit>
void Chained(benchmark::State& state, Submit submit) {
  Rig rig;
  rig.bus.log().set_capacity(state.range(0) != 0 ? usb::TransferLog::kDefaultCapacity : 0);
  constexpr int kBatch = 1000;
  int left = 0;
  usb::Completion next = [&](const usb::TransferResult& r) {
    if (!usb::IsSuccess(r.status)) std::abort();
    if (--left > 0) submit(rig, next);
  };
  for (auto _ : state) {
    left = kBatch;
    submit(rig, next);
    rig.m.RunUntilIdle();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void SubmitBulkIn(Rig& rig, const usb::Completion& done) {
  rig.bus.SubmitRead(rig.handle, kBulkIn, 64, {}, done);
}

void SubmitControl(Rig& rig, const usb::Completion& done) {
  rig.bus.SubmitControl(rig.handle, kVendorRead, {}, {machine::Milliseconds(150)}, done);
}

void BulkIn64RoundTrip(benchmark::State& state) { RoundTrip(state, SubmitBulkIn); }
void ControlReadRoundTrip(benchmark::State& state) { RoundTrip(state, SubmitControl); }
void BulkIn64Chained(benchmark::State& state) { Chained(state, SubmitBulkIn); }
void ControlReadChained(benchmark::State& state) { Chained(state, SubmitControl); }

BENCHMARK(BulkIn64RoundTrip)->ArgName("log")->Arg(1)->Arg(0);
BENCHMARK(ControlReadRoundTrip)->ArgName("log")->Arg(1)->Arg(0);
BENCHMARK(BulkIn64Chained)->ArgName("log")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(ControlReadChained)->ArgName("log")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
