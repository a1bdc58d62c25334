/*
 * Runs a blocking read-then-write loop on one synchronous handle, relying on the read timeout to
 * bring control back to the stop flag; each path calls ready once.
 */
#include "far_echo.h"

#include "comm_port.h"

namespace vxterm {

int RunEcho(const std::string& port_name, const std::string& mode, const std::atomic<bool>& stop,
            const std::function<void()>& ready, std::string& error) {
  HANDLE port = OpenComPort(port_name, 0, error);
  if (port == INVALID_HANDLE_VALUE) {
    ready();
    return 1;
  }
  DCB dcb;
  COMMTIMEOUTS timeouts{};
  // With these two at their maximum, ReadFile returns buffered bytes at once, or waits up to 10 ms
  // for a first byte and then succeeds with got at 0.
  timeouts.ReadIntervalTimeout = 0xFFFFFFFFu;
  timeouts.ReadTotalTimeoutMultiplier = 0xFFFFFFFFu;
  timeouts.ReadTotalTimeoutConstant = 10;
  int result = 0;
  if (!ModeSettings(port, mode, dcb, error) || !ApplySettings(port, dcb, timeouts, error)) {
    result = 1;
  }
  ready();
  while (result == 0 && !stop.load()) {
    char buffer[256];
    DWORD got = 0, sent = 0;
    if (!ReadFile(port, buffer, sizeof buffer, &got, nullptr)) {
      error = CallFailed("ReadFile", GetLastError());
      result = 1;
    } else if (got > 0 && !WriteFile(port, buffer, got, &sent, nullptr)) {
      error = CallFailed("WriteFile", GetLastError());
      result = 1;
    }
  }
  CloseHandle(port);
  return result;
}

}  // namespace vxterm
