#include "unplug_traffic.h"

#include <random>
#include <sstream>

#include "driver_bench.h"
#include "machine/verifier.h"
#include "port_traffic.h"

namespace vx::driver::test {
namespace {

using machine::Microseconds;
using machine::Milliseconds;
using machine::Ticks;

constexpr char16_t kDeviceName[] = u"\\Device\\VornelixSerial0";
constexpr ULONG kBaud = 921'600;
// More than the line carries before the latest unplug: the flow is always under way.
constexpr uint64_t kStreamBytes = 64 * 1024;
// The unplug falls within this much of the traffic's start.
constexpr Ticks kLatestUnplug = Milliseconds(30);
// What may take longest once the chip is gone: a read or write ending on its own failure.
constexpr Ticks kEndsWithin = Milliseconds(100);

// A fresh open of the re-plugged port: a short write comes back through the loopback.
std::string ServesAfterReplug() {
  std::string error;
  HANDLE handle = OpenPort(3, {.baud = kBaud}, &error);
  if (handle == INVALID_HANDLE_VALUE) return "after re-plug: " + error;
  Flow echo{.name = "after re-plug", .from = handle, .to = handle, .bytes = 300, .seed = 7};
  const bool done = RunFlows(*machine::Machine::Current(), {&echo}, Milliseconds(200));
  std::string problem = echo.Problem();
  if (!done) return "after re-plug the echo stopped: " + problem;
  if (!CloseHandle(handle)) problem += "after re-plug the close failed; ";
  return problem;
}

}  // namespace

std::string UnplugDuringTraffic(const machine::Settings& settings) {
  DriverBench bench(settings);
  machine::Machine& m = bench.machine;
  const machine::PoolTracker::Usage before = m.pool().Outstanding();
  hardware::Chip& chip = bench.Plug(rig::ProductAdapter());
  chip.log().capture_traffic = false;
  if (bench.Port(kDeviceName) == nullptr) return "the port did not start";
  std::string error;
  HANDLE handle = OpenPort(3, {.baud = kBaud, .rts_cts = true}, &error);
  if (handle == INVALID_HANDLE_VALUE) return error;

  std::mt19937_64 random(settings.seed);
  const Ticks start = m.Now();
  const Ticks unplug = start + std::uniform_int_distribution<Ticks>(0, kLatestUnplug)(random);
  chip.DetachAt(unplug);
  Flow flow{.name = "loopback",
            .from = handle,
            .to = handle,
            .bytes = kStreamBytes,
            .seed = settings.seed,
            .max_write = 1 + static_cast<DWORD>(random() % 2048),
            .max_read = 1 + static_cast<DWORD>(random() % 512)};
  std::ostringstream problems;
  if (!RunFlows(m, {&flow}, unplug - start + kEndsWithin)) {
    problems << "still pending " << kEndsWithin / Microseconds(1000)
             << " ms after the unplug: " << flow.Problem() << "; ";
  } else {
    if (flow.writer_failure.empty()) problems << "the writer did not see the chip go; ";
    if (flow.reader_failure.empty()) problems << "the reader did not see the chip go; ";
    if (flow.mismatch_at != UINT64_MAX) {
      problems << "byte " << flow.mismatch_at << " read before the unplug is wrong; ";
    }
    // The write under way when the chip left may have reached the line in part.
    if (flow.read > flow.written + flow.max_write) {
      problems << "read " << flow.read << " with " << flow.written << " written; ";
    }
    if (!CloseHandle(handle)) problems << "the close failed; ";
  }
  bench.Settle();
  if (chip.attached()) problems << "the chip is still attached; ";
  if (bench.names().Lookup(kDeviceName) != nullptr) problems << "the device is still there; ";
  if (bench.registry().ValueExists(kDeviceMap, "\\Device\\VornelixSerial0")) {
    problems << "the SERIALCOMM value is left; ";
  }
  if (bench.SerialCount() != 0) problems << "serial count " << bench.SerialCount() << "; ";
  if (m.pool().Outstanding().blocks != before.blocks) problems << "leak: " << m.pool().LeakReport();
  if (!problems.str().empty()) return problems.str();

  bench.bus().Plug(chip);
  bench.Settle();
  if (bench.LastNode().state != io::DeviceNodeState::kStarted) return "no start on re-plug";
  return ServesAfterReplug();
}

}  // namespace vx::driver::test
