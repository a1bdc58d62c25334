// A machine with the fake serial port as COM9, for the library's exact requests and for answers
// the driver never gives (short byte counts, failures at a chosen request).
#pragma once

#include <gtest/gtest.h>

#include "fake_serial_port.h"
#include "machine/machine.h"
#include "qvuart64/vendor_control_codes.h"
#include "vx4810dll/vx4810dll.h"
#include "win32/windows.h"

namespace vx::library::test {

class FakePortTest : public testing::Test {
 protected:
  FakePortTest() {
    handle = CreateFileA("\\\\.\\COM9", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
  }
  ~FakePortTest() override {
    VX4810_CloseEEPROM();
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }

  // The chip type answer, and the configuration memory's word at address 0.
  void ChipType(uint8_t type) { port.Always(IOCTL_VX4810_GET_CHIP_TYPE, {STATUS_SUCCESS, {type}}); }

  machine::Machine m;
  vx::test::FakeSerialPort port{u"COM9"};
  HANDLE handle = INVALID_HANDLE_VALUE;
};

}  // namespace vx::library::test
