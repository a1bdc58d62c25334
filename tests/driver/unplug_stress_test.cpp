// A chip that leaves the bus at a random moment while vendor requests of every form are under
// way: synchronous at PASSIVE_LEVEL (counted and not), asynchronous at APC_LEVEL and
// DISPATCH_LEVEL, data-stage reads refused above PASSIVE_LEVEL. Over many seeds with preemption
// on: no bug check, nothing leaked, the port gone cleanly, and a normal start on re-plug.
// VX_STRESS_SEEDS sets the number of seeds (the suite runs a short version).
#include <cstdlib>
#include <sstream>
#include <string>

#include "chip/chip.h"
#include "driver_bench.h"
#include "machine/stress.h"
#include "machine/verifier.h"
#include "win32/windows.h"

namespace vx::driver::test {
namespace {

constexpr char16_t kDeviceName[] = u"\\Device\\VornelixSerial0";

uint64_t SeedCount() {
  const char* text = std::getenv("VX_STRESS_SEEDS");
  return text != nullptr ? std::strtoull(text, nullptr, 10) : 40;
}

void PassiveRequests(PSERIAL_DEVICE_EXTENSION port) {
  UCHAR data[2] = {};
  ULONG bytes = 0;
  (void)VXUSB_VENDOR_GET(port, "stress get", 0x01, 0x0080, 0, TRUE, data, sizeof(data), &bytes);
  (void)VXUSB_VENDOR_SET(port, "stress set", 0x01, 0x0B0B, 2, FALSE);
  const USHORT elements[2] = {0x11, 0x22};
  (void)VXUSB_VENDOR_WP_Data(port, "stress data", 0x82, 0x0010, 0, elements, 2, TRUE);
}

void RaisedRequests(PSERIAL_DEVICE_EXTENSION port, KIRQL level) {
  KIRQL old;
  KeRaiseIrql(level, &old);
  UCHAR data[2] = {};
  ULONG bytes = 0;
  (void)VXUSB_VENDOR_SET(port, "stress raised set", 0x01, 0x0B0B, 3, TRUE);
  const UCHAR payload[2] = {0x33, 0x44};
  (void)VXUSB_VENDOR_WP_Data_M1(port, "stress raised data", 0x82, 0x0010, 0, payload, 2, FALSE);
  (void)VXUSB_VENDOR_GET(port, "stress raised get", 0x01, 0x0080, 0, FALSE, data, 2, &bytes);
  KeLowerIrql(old);
}

std::string UnplugUnderLoad(const machine::Settings& settings) {
  DriverBench bench(settings);
  const machine::PoolTracker::Usage before = bench.machine.pool().Outstanding();
  hardware::Chip& chip = bench.Plug(hardware::profiles::QR());
  PSERIAL_DEVICE_EXTENSION port = bench.Port(kDeviceName);
  if (port == nullptr) return "the port did not start";
  // An open handle keeps the device, and so its context, until the requesters are done.
  HANDLE handle = CreateFileA("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return "the port did not open";

  const machine::Ticks start = bench.machine.Now();
  const machine::Ticks unplug = start + machine::Milliseconds(1) * (settings.seed % 20) +
                                machine::Microseconds(37) * (settings.seed % 27);
  const machine::Ticks end = unplug + machine::Milliseconds(3);
  chip.DetachAt(unplug);
  // Each requester pauses between rounds so virtual time moves on once the chip is gone and
  // every request fails at once.
  auto until_end = [&](auto body) {
    return [&bench, end, body] {
      while (bench.machine.Now() < end) {
        body();
        bench.machine.Sleep(machine::Microseconds(50));
      }
    };
  };
  const machine::ContextId passive =
      bench.machine.Spawn("passive requests", until_end([port] { PassiveRequests(port); }));
  const machine::ContextId apc =
      bench.machine.Spawn("apc requests", until_end([port] { RaisedRequests(port, APC_LEVEL); }));
  const machine::ContextId dispatch = bench.machine.Spawn(
      "dispatch requests", until_end([port] { RaisedRequests(port, DISPATCH_LEVEL); }));
  bench.machine.Join(passive);
  bench.machine.Join(apc);
  bench.machine.Join(dispatch);
  CloseHandle(handle);
  bench.Settle();

  std::ostringstream problems;
  if (chip.attached()) problems << "the chip is still attached; ";
  if (bench.names().Lookup(kDeviceName) != nullptr) problems << "the device is still there; ";
  if (bench.registry().ValueExists(kDeviceMap, "\\Device\\VornelixSerial0")) {
    problems << "the SERIALCOMM value is left; ";
  }
  if (bench.SerialCount() != 0) problems << "serial count " << bench.SerialCount() << "; ";
  const machine::PoolTracker& pool = bench.machine.pool();
  if (pool.Outstanding().blocks != before.blocks) problems << "leak: " << pool.LeakReport();
  if (!problems.str().empty()) return problems.str();

  bench.bus().Plug(chip);
  bench.Settle();
  const io::DeviceNode node = bench.LastNode();
  if (node.state != io::DeviceNodeState::kStarted) return "no start on re-plug";
  if (bench.SerialCount() != 1) return "re-plugged port not counted";
  return "";
}

TEST(UnplugUnderLoad, EveryRequestFormSurvivesTheChipLeaving) {
  machine::Settings base;
  base.preemption_ppm = 50'000;
  const uint64_t seeds = SeedCount();
  const auto failure = machine::RunSeeds(base, 1, seeds, UnplugUnderLoad);
  EXPECT_FALSE(failure.has_value()) << "seed " << failure->seed << ": " << failure->message;
  RecordProperty("seeds", static_cast<int>(seeds));
}

}  // namespace
}  // namespace vx::driver::test
