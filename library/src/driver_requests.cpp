// The library's vendor requests to the port driver.
#include "driver_requests.h"

#include "qvuart64/vendor_control_codes.h"

namespace {

// One synchronous device control: whether it succeeded with exactly `expected` bytes returned.
bool Control(HANDLE port, DWORD code, const BYTE* input, DWORD input_length, BYTE* output,
             DWORD output_length, DWORD expected) {
  // With no OVERLAPPED structure, DeviceIoControl needs a place to store the byte count, even when
  // no output is expected.
  DWORD returned = 0;
  if (!DeviceIoControl(port, code, const_cast<BYTE*>(input), input_length, output, output_length,
                       &returned, nullptr)) {
    return false;
  }
  // A short answer fails too: 20 bytes asked for and 12 returned gives false, though `output` may
  // already have been written to.
  return returned == expected;
}

}  // namespace

bool RequestChipType(HANDLE port, BYTE* chip_type) {
  return Control(port, IOCTL_VX4810_GET_CHIP_TYPE, nullptr, 0, chip_type, 1, 1);
}

bool ReadConfigurationMemory(HANDLE port, WORD address, BYTE* data, DWORD count) {
  // Low byte first: address 0x006D goes out as 6D 00.
  const BYTE start[2] = {static_cast<BYTE>(address & 0xFF), static_cast<BYTE>(address >> 8)};
  return Control(port, IOCTL_VX4810_EEPROM_READ, start, sizeof start, data, count, count);
}

// `length` includes the leading address byte, so a 62-byte product block is sent as 63.
bool WriteConfigurationMemory(HANDLE port, const BYTE* buffer, DWORD length) {
  return SendRequest(port, IOCTL_VX4810_EEPROM_WRITE, buffer, length);
}

// Expecting 0 bytes, it also fails when the driver succeeds but reports a non-zero count.
bool SendRequest(HANDLE port, DWORD code, const BYTE* input, DWORD length) {
  return Control(port, code, input, length, nullptr, 0, 0);
}

bool ReceiveRequest(HANDLE port, DWORD code, BYTE* output, DWORD count) {
  return Control(port, code, nullptr, 0, output, count, count);
}
