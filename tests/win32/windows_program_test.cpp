// Application code as it is written for Windows, through <windows.h> alone, compiles against the
// stand-in and drives a port.
#include <windows.h>

#include "comm_fixture.h"

namespace {

// Opens a port, sets it to 9600 8N1 with RTS/CTS from a mode string, reads with a 100 ms
// interval time-out and waits for received characters.
HANDLE OpenConfiguredPort(LPCSTR name) {
  HANDLE port = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (port == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
  DCB dcb = {0};
  dcb.DCBlength = sizeof(dcb);
  COMMTIMEOUTS timeouts = {100, 0, 0, 0, 0};
  LPDCB settings = &dcb;
  LPCOMMTIMEOUTS time_outs = &timeouts;
  if (!GetCommState(port, settings) ||
      !BuildCommDCBA("baud=9600 parity=n data=8 stop=1 octs=on rts=hs", settings) ||
      !SetCommState(port, settings) || !SetCommTimeouts(port, time_outs) ||
      !SetupComm(port, 4096, 4096) || !SetCommMask(port, EV_RXCHAR) ||
      !PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR)) {
    DWORD error = GetLastError();
    CloseHandle(port);
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  return port;
}

TEST(WindowsProgram, ConfiguresAPortThroughTheHeaderWindowsProgramsInclude) {
  vx::machine::Machine m;
  vx::test::FakeSerialPort fake(u"COM4");
  const SERIAL_CHARS chars{0, 0, 0, 0, 0x11, 0x13};
  fake.Always(IOCTL_SERIAL_GET_CHARS, {STATUS_SUCCESS, vx::test::BytesOf(chars)});
  HANDLE port = OpenConfiguredPort("COM4");
  ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
  bool saw_rate = false;
  for (const vx::test::FakeRequest& r : fake.requests()) {
    if (r.code == IOCTL_SERIAL_SET_BAUD_RATE) {
      EXPECT_EQ(vx::test::RecordOf<SERIAL_BAUD_RATE>(r.input).BaudRate, 9600u);
      saw_rate = true;
    }
    if (r.code == IOCTL_SERIAL_SET_HANDFLOW) {
      auto flow = vx::test::RecordOf<SERIAL_HANDFLOW>(r.input);
      EXPECT_EQ(flow.ControlHandShake, SERIAL_DTR_CONTROL | SERIAL_CTS_HANDSHAKE);
      EXPECT_EQ(flow.FlowReplace, SERIAL_RTS_HANDSHAKE);
    }
  }
  EXPECT_TRUE(saw_rate);
  EXPECT_EQ(fake.requests().back().code, IOCTL_SERIAL_PURGE);
  EXPECT_TRUE(CloseHandle(port));
}

}  // namespace
