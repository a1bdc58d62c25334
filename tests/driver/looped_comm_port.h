// A port on an adapter that carries the product identity, with a loopback plug on its serial line
// (TXD to RXD, RTS to CTS, DTR to DSR and DCD, and DTR to RI where asked), opened as "\\.\COM3"
// and driven through the communications API only.
#pragma once

#include <memory>
#include <string>

#include "driver_bench.h"
#include "hardware/line/loopback_plug.h"
#include "win32/windows.h"

namespace vx::driver::test {

class LoopedCommPort {
 public:
  // `flags` for CreateFileA (FILE_FLAG_OVERLAPPED or 0). Early chips are served on the machine's
  // Windows build.
  explicit LoopedCommPort(hardware::ChipProfile profile, DWORD flags = 0, bool ring_wire = false)
      : bench(Settings()), chip(bench.Plug(Spec(std::move(profile), ring_wire))) {
    if (ring_wire) {
      plug = std::make_unique<hardware::line::LoopbackPlug>(
          chip.line(), hardware::line::LoopbackPlug::Wiring{.dtr_to_ri = true});
    }
    handle = CreateFileA("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         flags, nullptr);
  }
  ~LoopedCommPort() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  LoopedCommPort(const LoopedCommPort&) = delete;
  LoopedCommPort& operator=(const LoopedCommPort&) = delete;

  static machine::Settings Settings() {
    machine::Settings settings;
    settings.windows_build = 7601;
    return settings;
  }

  // The line of an application's set-up: the rate and format, no flow control, DTR and RTS on.
  BOOL Configure(DWORD baud, BYTE data_bits = 8, BYTE parity = NOPARITY,
                 BYTE stop_bits = ONESTOPBIT) {
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    if (!GetCommState(handle, &dcb)) return FALSE;
    dcb.BaudRate = baud;
    dcb.ByteSize = data_bits;
    dcb.Parity = parity;
    dcb.StopBits = stop_bits;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    return SetCommState(handle, &dcb);
  }

  DWORD ModemStatus() {
    DWORD status = 0;
    EXPECT_TRUE(GetCommModemStatus(handle, &status)) << GetLastError();
    return status;
  }
  // ClearCommError's errors, and its COMSTAT in `stat` when given.
  DWORD Errors(COMSTAT* stat = nullptr) {
    DWORD errors = 0xFFFFFFFF;
    EXPECT_TRUE(ClearCommError(handle, &errors, stat)) << GetLastError();
    return errors;
  }
  DWORD InQueue() {
    COMSTAT stat{};
    Errors(&stat);
    return stat.cbInQue;
  }

  DriverBench bench;
  hardware::Chip& chip;
  std::unique_ptr<hardware::line::LoopbackPlug> plug;
  HANDLE handle = INVALID_HANDLE_VALUE;

 private:
  static rig::AdapterSpec Spec(hardware::ChipProfile profile, bool ring_wire) {
    return rig::ProductAdapter(std::move(profile),
                               ring_wire ? rig::LinePeer::kNone : rig::LinePeer::kLoopback);
  }
};

// An overlapped request on the port, its OVERLAPPED and event owned here.
class Overlapped {
 public:
  Overlapped() { o.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
  ~Overlapped() { CloseHandle(o.hEvent); }
  Overlapped(const Overlapped&) = delete;
  Overlapped& operator=(const Overlapped&) = delete;

  // FALSE with ERROR_IO_INCOMPLETE while it runs; else its outcome, the count in `done`.
  BOOL Result(HANDLE handle, DWORD* done, BOOL wait) {
    return GetOverlappedResult(handle, &o, done, wait);
  }
  bool Pending(HANDLE handle) {
    DWORD done = 0;
    return !Result(handle, &done, FALSE) && GetLastError() == ERROR_IO_INCOMPLETE;
  }

  OVERLAPPED o{};
};

}  // namespace vx::driver::test
