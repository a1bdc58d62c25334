// An open port on a chip, for vendor control requests sent through DeviceIoControl as an
// application sends them, with what the chip received since a mark.
#pragma once

#include <cstdint>
#include <vector>

#include "chip_port.h"
#include "win32/windows.h"

namespace vx::driver::test {

// What one DeviceIoControl call returned.
struct VendorReply {
  bool ok = false;
  DWORD error = 0;  // GetLastError() after a failed call
  DWORD bytes = 0;
  std::vector<uint8_t> out;  // the output buffer, output length bytes
  bool wrote_past = false;   // a byte beyond the output length changed
};

// Success, or the Win32 error of the failure.
inline ::testing::AssertionResult Ok(const VendorReply& reply) {
  if (reply.ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "failed with error " << reply.error;
}

class VendorPort {
 public:
  explicit VendorPort(int chip_type) : s(chip_type) { Open(); }
  explicit VendorPort(hardware::ChipProfile profile) : s(std::move(profile)) { Open(); }
  VendorPort(const machine::Settings& settings, int chip_type)
      : s(settings, *hardware::profiles::ForChipType(chip_type)) {
    Open();
  }
  VendorPort(hardware::ChipProfile profile, const std::function<void(hardware::Chip&)>& prepare)
      : s(std::move(profile), prepare) {
    Open();
  }
  ~VendorPort() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }

  VendorReply Call(DWORD code, const std::vector<uint8_t>& in, DWORD out_length) {
    constexpr uint8_t kGuard = 0xEE;
    std::vector<uint8_t> out(out_length + 8, kGuard);
    VendorReply reply;
    reply.bytes = 0xDEADu;
    reply.ok =
        DeviceIoControl(handle, code, in.empty() ? nullptr : const_cast<uint8_t*>(in.data()),
                        static_cast<DWORD>(in.size()), out_length == 0 ? nullptr : out.data(),
                        out_length, &reply.bytes, nullptr) != FALSE;
    reply.error = reply.ok ? 0 : GetLastError();
    for (size_t i = out_length; i < out.size(); ++i) reply.wrote_past |= out[i] != kGuard;
    out.resize(out_length);
    reply.out = std::move(out);
    return reply;
  }

  ChipPort s;
  HANDLE handle = INVALID_HANDLE_VALUE;

 private:
  void Open() {
    handle = CreateFileA("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
    s.Mark();
  }
};

}  // namespace vx::driver::test
