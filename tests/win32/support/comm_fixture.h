// A machine with a fake serial port linked as COM9 and the port open through CreateFileA, for the
// communications API's tests.
#pragma once

#include <gtest/gtest.h>

#include "fake_serial_port.h"
#include "machine/machine.h"
#include "serial/serial_ioctl.h"
#include "win32/windows.h"

namespace vx::test {

class CommFixture : public testing::Test {
 protected:
  CommFixture() { handle = Open(0); }
  ~CommFixture() override {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }

  static HANDLE Open(DWORD flags) {
    HANDLE h = CreateFileA("\\\\.\\COM9", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           flags, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    return h;
  }

  // Re-opens the port with FILE_FLAG_OVERLAPPED.
  void ReopenOverlapped() {
    CloseHandle(handle);
    handle = Open(FILE_FLAG_OVERLAPPED);
  }

  machine::Machine m;
  FakeSerialPort port;
  HANDLE handle = INVALID_HANDLE_VALUE;
};

}  // namespace vx::test
