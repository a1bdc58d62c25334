// A started port on a chip carrying the product identity, with a scripted device on its serial
// line, opened as an application opens it. Tests read through the Win32 surface and put bytes on
// the line from the far end.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "driver_bench.h"
#include "hardware/line/scripted_peer.h"
#include "win32/windows.h"

namespace vx::driver::test {

class ReceivePort {
 public:
  // A chip with the product identity, unless `product_identity` is false.
  explicit ReceivePort(hardware::ChipProfile profile, const machine::Settings& settings = {},
                       bool product_identity = true)
      : bench(settings),
        chip(bench.Plug(Spec(std::move(profile), product_identity))),
        port(bench.Port(u"\\Device\\VornelixSerial0")),
        peer(std::make_unique<hardware::line::ScriptedPeer>(bench.machine, chip.line())) {}
  ReceivePort(const ReceivePort&) = delete;
  ReceivePort& operator=(const ReceivePort&) = delete;

  // Opens the port (FILE_FLAG_OVERLAPPED in `flags` for overlapped reads); the far end then talks
  // at the rate and format the open gave the chip. With `mark_used`, the application then asks
  // the baud rate, as its first look at the port's state does.
  HANDLE Open(DWORD flags = 0, bool mark_used = true) {
    HANDLE handle = CreateFileA("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return handle;
    MatchPeerToChip();
    if (mark_used) {
      SERIAL_BAUD_RATE baud{};
      EXPECT_TRUE(Control(handle, IOCTL_SERIAL_GET_BAUD_RATE, nullptr, 0, &baud, sizeof(baud)))
          << GetLastError();
    }
    return handle;
  }

  // A control request and its wait, on either kind of handle.
  static BOOL Control(HANDLE handle, DWORD code, const void* input, DWORD input_length,
                      void* output, DWORD output_length) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD returned = 0;
    BOOL done = DeviceIoControl(handle, code, const_cast<void*>(input), input_length, output,
                                output_length, &returned, &overlapped);
    if (!done && GetLastError() == ERROR_IO_PENDING) {
      done = GetOverlappedResult(handle, &overlapped, &returned, TRUE);
    }
    const DWORD error = GetLastError();
    CloseHandle(overlapped.hEvent);
    SetLastError(error);
    return done;
  }
  static BOOL SetTimeouts(HANDLE handle, const SERIAL_TIMEOUTS& timeouts) {
    return Control(handle, IOCTL_SERIAL_SET_TIMEOUTS, &timeouts, sizeof(timeouts), nullptr, 0);
  }
  static BOOL SetHandFlow(HANDLE handle, const SERIAL_HANDFLOW& flow) {
    return Control(handle, IOCTL_SERIAL_SET_HANDFLOW, &flow, sizeof(flow), nullptr, 0);
  }
  static SERIAL_HANDFLOW HandFlow(HANDLE handle) {
    SERIAL_HANDFLOW flow{};
    EXPECT_TRUE(Control(handle, IOCTL_SERIAL_GET_HANDFLOW, nullptr, 0, &flow, sizeof(flow)))
        << GetLastError();
    return flow;
  }
  // A new rate for the port; the far end follows it.
  BOOL SetBaud(HANDLE handle, ULONG rate) {
    const SERIAL_BAUD_RATE baud{rate};
    const BOOL done = Control(handle, IOCTL_SERIAL_SET_BAUD_RATE, &baud, sizeof(baud), nullptr, 0);
    MatchPeerToChip();
    return done;
  }

  // The far end's format: the chip's last line coding.
  void MatchPeerToChip() {
    const hardware::LineCodingRecord& coding = chip.log().line_codings.back();
    peer->SetFormat({.baud = coding.effective_rate,
                     .data_bits = coding.data_bits,
                     .parity = static_cast<hardware::Parity>(coding.parity_type),
                     .stop_bits = static_cast<hardware::StopBits>(coding.char_format)});
  }

  // The ring size of the next open (device parameter "VX4810C3").
  void SetRingSize(ULONG size) {
    bench.registry().SetDword(
        std::string(io::kEnumKey) + "\\" + bench.LastNode().instance_path + "\\Device Parameters",
        "VX4810C3", size);
  }

  // The time one character takes on the line.
  machine::Ticks CharTime() const { return hardware::CharTicks(peer->format()); }

  DriverBench bench;
  hardware::Chip& chip;
  PSERIAL_DEVICE_EXTENSION port;
  std::unique_ptr<hardware::line::ScriptedPeer> peer;

 private:
  static rig::AdapterSpec Spec(hardware::ChipProfile profile, bool product_identity) {
    rig::AdapterSpec spec = rig::ProductAdapter(std::move(profile), rig::LinePeer::kNone);
    if (!product_identity) spec.stamped_identity.reset();
    return spec;
  }
};

// An overlapped read and how it ended: the status and count the application sees and the
// virtual time the port completed it (seen by the wait that found it completed: wait for reads in
// the order they complete).
class PendingRead {
 public:
  PendingRead(machine::Machine& machine, HANDLE handle, DWORD length)
      : machine_(machine), handle_(handle), data_(length) {
    overlapped_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    issued_at = machine.Now();
    DWORD read = 0;
    if (ReadFile(handle, data_.data(), length, &read, &overlapped_)) {
      Finish();
    } else if (GetLastError() != ERROR_IO_PENDING) {
      done = true;
      done_at = machine.Now();
      error_at_once = GetLastError();
    }
  }
  ~PendingRead() { CloseHandle(overlapped_.hEvent); }
  PendingRead(const PendingRead&) = delete;
  PendingRead& operator=(const PendingRead&) = delete;

  // Waits up to `ms` of virtual time for the completion; TRUE when it came.
  bool Wait(DWORD ms) {
    if (done) return true;
    if (WaitForSingleObject(overlapped_.hEvent, ms) != WAIT_OBJECT_0) return false;
    Finish();
    return true;
  }
  void Cancel() { EXPECT_TRUE(CancelIo(handle_)); }
  // The bytes the read returned.
  std::string Data() const {
    return std::string(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(information));
  }
  machine::Ticks Elapsed() const { return done_at - issued_at; }

  bool done = false;
  DWORD error_at_once = ERROR_SUCCESS;  // the read failed before it was pending
  NTSTATUS status = STATUS_PENDING;
  ULONG_PTR information = 0;
  machine::Ticks issued_at = 0;
  machine::Ticks done_at = 0;

 private:
  void Finish() {
    done = true;
    done_at = machine_.Now();
    status = static_cast<NTSTATUS>(static_cast<uint32_t>(overlapped_.Internal));
    information = overlapped_.InternalHigh;
  }

  machine::Machine& machine_;
  HANDLE handle_;
  std::vector<char> data_;
  OVERLAPPED overlapped_{};
};

}  // namespace vx::driver::test
