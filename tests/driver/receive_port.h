// A started port on a chip carrying the product identity, with a scripted device on its serial
// line, opened as an application opens it. Tests read through the Win32 surface and put bytes on
// the line from the far end.
#pragma once

#include <memory>
#include <string>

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
  // at the rate and format the open gave the chip.
  HANDLE Open(DWORD flags = 0) {
    HANDLE handle = CreateFileA("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, flags, nullptr);
    if (handle != INVALID_HANDLE_VALUE) MatchPeerToChip();
    return handle;
  }

  // The far end's format: the chip's last line coding.
  void MatchPeerToChip() {
    const hardware::LineCodingRecord& coding = chip.log().line_codings.back();
    peer->SetFormat({.baud = coding.effective_rate,
                     .data_bits = coding.data_bits,
                     .parity = static_cast<hardware::Parity>(coding.parity_type),
                     .stop_bits = static_cast<hardware::StopBits>(coding.char_format)});
  }

  // The time one character takes on the line.
  machine::Ticks CharTime() const { return hardware::CharTicks(peer->format()); }

  DriverBench bench;
  hardware::Chip& chip;
  PSERIAL_DEVICE_EXTENSION port;
  std::unique_ptr<hardware::line::ScriptedPeer> peer;

 private:
  static rig::AdapterSpec Spec(hardware::ChipProfile profile, bool product_identity) {
    rig::AdapterSpec spec;
    spec.profile = std::move(profile);
    if (product_identity) spec.stamped_identity = hardware::profiles::ProductIdentity();
    spec.peer = rig::LinePeer::kNone;
    return spec;
  }
};

}  // namespace vx::driver::test
