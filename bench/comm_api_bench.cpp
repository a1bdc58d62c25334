// The communications API through the whole stack (Win32, the I/O manager, the driver, the
// framework's USB target, the bus and a chip model with a loopback plug): the wall cost of a
// SetCommState that changes the rate and format, and of a WaitCommEvent round trip (SetCommMask
// with EV_RXCHAR, a wait pending, one byte written and looped back, the wait ending, the byte
// read). Counter virtual_us: the virtual time one call or round trip took.
#include <benchmark/benchmark.h>

#include "machine/machine.h"
#include "rig/rig.h"
#include "win32/windows.h"

namespace {

using namespace vx;

// A port on a looped adapter with the product identity, opened as "\\.\COM3".
struct LoopedPort {
  explicit LoopedPort(DWORD flags) {
    rig.chip(rig.Plug(rig::ProductAdapter())).log().capture_traffic = false;
    handle = CreateFileA("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         flags, nullptr);
  }
  ~LoopedPort() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  rig::Rig rig;
  HANDLE handle = INVALID_HANDLE_VALUE;
};

void BM_SetCommState(benchmark::State& state) {
  LoopedPort port(0);
  if (port.handle == INVALID_HANDLE_VALUE) {
    state.SkipWithError("CreateFileA failed");
    return;
  }
  DCB dcb[2] = {};
  dcb[0].DCBlength = sizeof(DCB);
  if (!GetCommState(port.handle, &dcb[0])) {
    state.SkipWithError("GetCommState failed");
    return;
  }
  dcb[1] = dcb[0];
  dcb[0].BaudRate = CBR_115200;
  dcb[0].ByteSize = 8;
  dcb[0].Parity = NOPARITY;
  dcb[1].BaudRate = CBR_9600;
  dcb[1].ByteSize = 7;
  dcb[1].Parity = EVENPARITY;
  machine::Machine& m = port.rig.machine();
  const machine::Ticks start = m.Now();
  int64_t calls = 0;
  for (auto _ : state) {
    if (!SetCommState(port.handle, &dcb[calls & 1])) {
      state.SkipWithError("SetCommState failed");
      break;
    }
    ++calls;
  }
  state.counters["virtual_us"] =
      calls == 0 ? 0 : double(m.Now() - start) / calls / machine::Microseconds(1);
}
BENCHMARK(BM_SetCommState)->Unit(benchmark::kMicrosecond);

void BM_WaitCommEventRoundTrip(benchmark::State& state) {
  LoopedPort port(FILE_FLAG_OVERLAPPED);
  HANDLE h = port.handle;
  DCB dcb{};
  dcb.DCBlength = sizeof(dcb);
  COMMTIMEOUTS at_once{MAXDWORD, 0, 0, 0, 0};
  if (h == INVALID_HANDLE_VALUE || !GetCommState(h, &dcb)) {
    state.SkipWithError("the port did not open");
    return;
  }
  dcb.BaudRate = CBR_115200;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  if (!SetCommState(h, &dcb) || !SetCommTimeouts(h, &at_once)) {
    state.SkipWithError("the port's set-up failed");
    return;
  }
  OVERLAPPED wait{}, io{};
  wait.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  io.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  machine::Machine& m = port.rig.machine();
  const machine::Ticks start = m.Now();
  int64_t trips = 0;
  for (auto _ : state) {
    DWORD events = 0, done = 0;
    char byte = 'w';
    BOOL ok = SetCommMask(h, EV_RXCHAR);
    if (ok && !WaitCommEvent(h, &events, &wait)) ok = GetLastError() == ERROR_IO_PENDING;
    if (ok && !WriteFile(h, &byte, 1, &done, &io)) {
      ok = GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(h, &io, &done, TRUE);
    }
    ok = ok && GetOverlappedResult(h, &wait, &done, TRUE) && events == EV_RXCHAR;
    if (ok && !ReadFile(h, &byte, 1, &done, &io)) {
      ok = GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(h, &io, &done, TRUE);
    }
    if (!ok || done != 1) {
      state.SkipWithError("the round trip failed");
      break;
    }
    ++trips;
  }
  CloseHandle(wait.hEvent);
  CloseHandle(io.hEvent);
  state.counters["virtual_us"] =
      trips == 0 ? 0 : double(m.Now() - start) / trips / machine::Microseconds(1);
}
BENCHMARK(BM_WaitCommEventRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
