// GetCommMask, SetCommMask and WaitCommEvent: the port's wait mask and the wait on it.
#include "serial/serial_ioctl.h"
#include "synchronous_io.h"
#include "win32/comm.h"
#include "win32/errors.h"
#include "win32/files.h"

using vx::win32::detail::DeviceControlAndWait;

static_assert(EV_RXCHAR == SERIAL_EV_RXCHAR && EV_RLSD == SERIAL_EV_RLSD &&
              EV_RX80FULL == SERIAL_EV_RX80FULL && EV_EVENT2 == SERIAL_EV_EVENT2);

BOOL GetCommMask(HANDLE hFile, LPDWORD lpEvtMask) {
  if (lpEvtMask == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ULONG mask = 0;
  if (!DeviceControlAndWait(hFile, IOCTL_SERIAL_GET_WAIT_MASK, nullptr, 0, &mask, sizeof(mask))) {
    return FALSE;
  }
  *lpEvtMask = mask;
  return TRUE;
}

// A new mask ends a pending WaitCommEvent with an event mask of 0 (the port's rule).
BOOL SetCommMask(HANDLE hFile, DWORD dwEvtMask) {
  ULONG mask = dwEvtMask;
  return DeviceControlAndWait(hFile, IOCTL_SERIAL_SET_WAIT_MASK, &mask, sizeof(mask), nullptr, 0);
}

// IOCTL_SERIAL_WAIT_ON_MASK with the caller's OVERLAPPED: on an overlapped handle a wait that
// pends returns FALSE with ERROR_IO_PENDING, and the port writes *lpEvtMask at completion (the
// event and GetOverlappedResult report it).
BOOL WaitCommEvent(HANDLE hFile, LPDWORD lpEvtMask, LPOVERLAPPED lpOverlapped) {
  if (lpEvtMask == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD returned = 0;
  return DeviceIoControl(hFile, IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, lpEvtMask,
                         sizeof(*lpEvtMask), &returned, lpOverlapped);
}
