// One identity write through VX4810DLL, the re-plug, and the read-back of what the chip presents,
// on one adapter per image kind: the wall cost against the virtual time it takes. The counters
// give the virtual milliseconds of the whole round (virtual_ms, the re-plug's enumeration and
// start-up included), of the write alone (write_ms), of the library's mandated waits within it
// (waits_ms: 1,100 for the descriptor image written to the bank at 0x60, 1,000 for the compact
// image) and how many virtual milliseconds one wall millisecond covers (speedup).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "rig/rig.h"
#include "vx4810dll/vx4810dll.h"

namespace {

using namespace vx;

void BM_WriteReplugReadBack(benchmark::State& state, const std::string& profile_name,
                            double waits_ms) {
  double virtual_ms = 0;
  double write_ms = 0;
  double wall_ms = 0;
  int64_t failures = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto assembly = std::make_unique<rig::Rig>();
    rig::AdapterSpec spec;
    spec.profile = *rig::ProfileByName(profile_name);
    spec.peer = rig::LinePeer::kNone;
    assembly->Plug(std::move(spec));
    const std::string port = assembly->View(0).port_name;
    IdRecord id{};
    id.Vid = 0x3A71;
    id.Pid = 0x0C17;
    std::strcpy(id.Product, "Bench Reader");
    std::strcpy(id.Serial, "12345678");
    machine::Machine& m = assembly->machine();
    state.ResumeTiming();

    const auto wall_start = std::chrono::steady_clock::now();
    const machine::Ticks start = m.Now();
    int result = VX4810_OpenEEPROM(port.c_str());
    if (result == VX4810_SUCCESS) result = VX4810_Write_EEPROM(&id);
    VX4810_CloseEEPROM();
    write_ms += static_cast<double>(m.Now() - start) / machine::kTicksPerMillisecond;
    assembly->Unplug(0);
    assembly->Replug(0);
    const rig::AdapterView view = assembly->View(0);
    HANDLE h = CreateFileA(("\\\\.\\" + view.port_name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    IdRecord back{};
    if (result == VX4810_SUCCESS) result = VX4810_Read_EEPROM_H(h, &back);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    virtual_ms += static_cast<double>(m.Now() - start) / machine::kTicksPerMillisecond;
    wall_ms +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_start)
            .count();
    if (result != VX4810_SUCCESS || view.vendor_id != 0x3A71 || view.serial_number != u"12345678") {
      ++failures;
    }

    state.PauseTiming();
    assembly.reset();
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["virtual_ms"] = virtual_ms / n;
  state.counters["write_ms"] = write_ms / n;
  state.counters["waits_ms"] = waits_ms;
  state.counters["speedup"] = wall_ms > 0 ? virtual_ms / wall_ms : 0;
  state.counters["failures"] = static_cast<double>(failures);
}

BENCHMARK_CAPTURE(BM_WriteReplugReadBack, descriptor_qr, std::string("qr"), 1100.0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteReplugReadBack, compact_lm, std::string("lm"), 1000.0)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
