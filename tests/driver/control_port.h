// A port opened for overlapped I/O on a chip carrying the product identity, with a scripted
// device on its line, for the serial control requests: each request's status and information as
// the I/O manager completed it, the chip's requests since a mark, and requests sent to the port's
// device stack without a handle (before an open, or internal ones).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/host.h"
#include "pending_io.h"
#include "receive_port.h"

namespace vx::driver::test {

// How a request ended: its final status and information.
struct Outcome {
  NTSTATUS status = STATUS_PENDING;
  ULONG_PTR information = 0;
};

struct ControlPort {
  // `ring_size`: the receive ring of the open (device parameter "VX4810C3"); 0 for the default.
  // `settings`: the machine's (an earlier Windows build, for the chips refused on later ones).
  explicit ControlPort(hardware::ChipProfile profile = hardware::profiles::QR(),
                       ULONG ring_size = 0, const machine::Settings& settings = {})
      : p(std::move(profile), settings) {
    if (ring_size != 0) p.SetRingSize(ring_size);
    handle = p.Open(FILE_FLAG_OVERLAPPED);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
    Mark();
  }
  ~ControlPort() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  ControlPort(const ControlPort&) = delete;
  ControlPort& operator=(const ControlPort&) = delete;

  // A control request through the handle, waited for.
  Outcome Call(DWORD code, const void* input = nullptr, DWORD input_length = 0,
               void* output = nullptr, DWORD output_length = 0) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD returned = 0;
    if (!DeviceIoControl(handle, code, const_cast<void*>(input), input_length, output,
                         output_length, &returned, &overlapped) &&
        GetLastError() == ERROR_IO_PENDING) {
      GetOverlappedResult(handle, &overlapped, &returned, TRUE);
    }
    CloseHandle(overlapped.hEvent);
    return {static_cast<NTSTATUS>(static_cast<uint32_t>(overlapped.Internal)),
            overlapped.InternalHigh};
  }
  template <typename In>
  Outcome Set(DWORD code, const In& input) {
    return Call(code, &input, sizeof(input));
  }
  template <typename Out>
  Out Get(DWORD code) {
    Out out{};
    const Outcome o = Call(code, nullptr, 0, &out, sizeof(out));
    EXPECT_EQ(o.status, STATUS_SUCCESS) << std::hex << code;
    EXPECT_EQ(o.information, sizeof(Out)) << std::hex << code;
    return out;
  }

  // Forget what the chip received so far.
  void Mark() { mark_ = p.chip.log().controls.size(); }
  // Requests the chip received since the mark with this bmRequestType and bRequest.
  std::vector<usb::SetupPacket> Requests(uint8_t request_type, uint8_t request) const {
    std::vector<usb::SetupPacket> out;
    const auto& all = p.chip.log().controls;
    for (size_t i = mark_; i < all.size(); ++i) {
      if (all[i].setup.bmRequestType == request_type && all[i].setup.bRequest == request) {
        out.push_back(all[i].setup);
      }
    }
    return out;
  }
  // wValue of each SET_CONTROL_LINE_STATE (bit 0 DTR, bit 1 RTS) since the mark.
  std::vector<uint16_t> LineStates() const { return Values(0x22); }
  // wValue of each SEND_BREAK since the mark.
  std::vector<uint16_t> Breaks() const { return Values(0x23); }
  size_t RequestsSinceMark() const { return p.chip.log().controls.size() - mark_; }

  machine::Machine& m() { return p.bench.machine; }

  ReceivePort p;
  PSERIAL_DEVICE_EXTENSION port = p.port;
  HANDLE handle = INVALID_HANDLE_VALUE;

 private:
  std::vector<uint16_t> Values(uint8_t request) const {
    std::vector<uint16_t> out;
    for (const usb::SetupPacket& s : Requests(0x21, request)) out.push_back(s.wValue);
    return out;
  }
  size_t mark_ = 0;
};

// A machine reporting the Windows 7 build, where every chip type is served.
inline machine::Settings Windows7() {
  machine::Settings settings;
  settings.windows_build = 7601;
  return settings;
}

// A device control (IRP_MJ_DEVICE_CONTROL) or internal one sent to the top of the port's device
// stack without a file: METHOD_BUFFERED, `buffer` both the input and the output.
inline Outcome SendToStack(PSERIAL_DEVICE_EXTENSION port, UCHAR major, ULONG code,
                           void* buffer = nullptr, ULONG input_length = 0,
                           ULONG output_length = 0) {
  PDEVICE_OBJECT top = IoGetAttachedDevice(port->DeviceObject);
  PIRP irp = io::BuildIrp(top, major, 0);
  irp->AssociatedIrp.SystemBuffer = buffer;
  auto& parameters = IoGetNextIrpStackLocation(irp)->Parameters.DeviceIoControl;
  parameters.IoControlCode = code;
  parameters.InputBufferLength = input_length;
  parameters.OutputBufferLength = output_length;
  Outcome outcome;
  outcome.status = io::SendIrpAndWait(top, irp);
  outcome.information = irp->IoStatus.Information;
  IoFreeIrp(irp);
  return outcome;
}

}  // namespace vx::driver::test
