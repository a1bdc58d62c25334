// GetCommTimeouts, SetCommTimeouts, SetupComm and GetCommProperties.
#include <cstring>

#include "serial/serial_ioctl.h"
#include "synchronous_io.h"
#include "win32/comm.h"
#include "win32/errors.h"

namespace {

using vx::win32::detail::DeviceControlAndWait;

// COMMTIMEOUTS and SERIAL_TIMEOUTS, COMMPROP and SERIAL_COMMPROP have the same layouts.
static_assert(sizeof(COMMTIMEOUTS) == sizeof(SERIAL_TIMEOUTS));
static_assert(offsetof(COMMTIMEOUTS, WriteTotalTimeoutConstant) ==
              offsetof(SERIAL_TIMEOUTS, WriteTotalTimeoutConstant));
static_assert(sizeof(COMMPROP) == sizeof(SERIAL_COMMPROP));
static_assert(offsetof(COMMPROP, wSettableStopParity) ==
              offsetof(SERIAL_COMMPROP, SettableStopParity));
static_assert(offsetof(COMMPROP, wcProvChar) == offsetof(SERIAL_COMMPROP, ProvChar));

BOOL InvalidParameter() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

}  // namespace

BOOL GetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts) {
  if (lpCommTimeouts == nullptr) return InvalidParameter();
  SERIAL_TIMEOUTS timeouts{};
  if (!DeviceControlAndWait(hFile, IOCTL_SERIAL_GET_TIMEOUTS, nullptr, 0, &timeouts,
                            sizeof(timeouts))) {
    return FALSE;
  }
  std::memcpy(lpCommTimeouts, &timeouts, sizeof(timeouts));
  return TRUE;
}

// The port checks the values (IOCTL_SERIAL_SET_TIMEOUTS).
BOOL SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts) {
  if (lpCommTimeouts == nullptr) return InvalidParameter();
  SERIAL_TIMEOUTS timeouts;
  std::memcpy(&timeouts, lpCommTimeouts, sizeof(timeouts));
  return DeviceControlAndWait(hFile, IOCTL_SERIAL_SET_TIMEOUTS, &timeouts, sizeof(timeouts),
                              nullptr, 0);
}

// Recommended sizes of the port's input and output buffers (IOCTL_SERIAL_SET_QUEUE_SIZE).
BOOL SetupComm(HANDLE hFile, DWORD dwInQueue, DWORD dwOutQueue) {
  SERIAL_QUEUE_SIZE size{dwInQueue, dwOutQueue};
  return DeviceControlAndWait(hFile, IOCTL_SERIAL_SET_QUEUE_SIZE, &size, sizeof(size), nullptr, 0);
}

// IOCTL_SERIAL_GET_PROPERTIES into the caller's structure: sizeof(COMMPROP) bytes, or
// wPacketLength bytes when dwProvSpec1 is COMMPROP_INITIALIZED (room for provider data).
BOOL GetCommProperties(HANDLE hFile, LPCOMMPROP lpCommProp) {
  if (lpCommProp == nullptr) return InvalidParameter();
  DWORD size = sizeof(COMMPROP);
  if (lpCommProp->dwProvSpec1 == COMMPROP_INITIALIZED) {
    if (lpCommProp->wPacketLength < sizeof(COMMPROP)) return InvalidParameter();
    size = lpCommProp->wPacketLength;
  }
  return DeviceControlAndWait(hFile, IOCTL_SERIAL_GET_PROPERTIES, nullptr, 0, lpCommProp, size);
}
