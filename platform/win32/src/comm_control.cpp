// ClearCommError, GetCommModemStatus, EscapeCommFunction, SetCommBreak, ClearCommBreak,
// TransmitCommChar and PurgeComm: one serial device-control request each.
#include "serial/serial_ioctl.h"
#include "synchronous_io.h"
#include "win32/comm.h"
#include "win32/errors.h"

namespace {

using vx::win32::detail::DeviceControlAndWait;

// Each function turns a Win32 call into one device-control request made through
// DeviceControlAndWait, and reports that helper's failure as FALSE without setting an error of its
// own. Requests that carry no data share Request, while the others pass a local variable as the
// input or output buffer. Arguments checked here are checked before the request, so a refused call
// never reaches the device.
BOOL Request(HANDLE handle, DWORD code) {
  return DeviceControlAndWait(handle, code, nullptr, 0, nullptr, 0);
}

// The CE_* bit of each SERIAL_ERROR_* bit.
DWORD CommErrors(ULONG errors) {
  // The driver and Win32 give the same errors different bit positions (a break is 0x1 in one and
  // 0x10 in the other), so the mask cannot be copied across. Bits not listed here are dropped.
  DWORD result = 0;
  if (errors & SERIAL_ERROR_QUEUEOVERRUN) result |= CE_RXOVER;
  if (errors & SERIAL_ERROR_OVERRUN) result |= CE_OVERRUN;
  if (errors & SERIAL_ERROR_PARITY) result |= CE_RXPARITY;
  if (errors & SERIAL_ERROR_FRAMING) result |= CE_FRAME;
  if (errors & SERIAL_ERROR_BREAK) result |= CE_BREAK;
  return result;
}

}  // namespace

// Reads and clears the port's errors (IOCTL_SERIAL_GET_COMMSTATUS). Either output may be NULL.
BOOL ClearCommError(HANDLE hFile, LPDWORD lpErrors, LPCOMSTAT lpStat) {
  SERIAL_STATUS status{};
  // The request is sent even when both outputs are NULL, which lets a caller clear the errors
  // without reading them. On failure neither output is written.
  if (!DeviceControlAndWait(hFile, IOCTL_SERIAL_GET_COMMSTATUS, nullptr, 0, &status,
                            sizeof(status))) {
    return FALSE;
  }
  if (lpErrors != nullptr) *lpErrors = CommErrors(status.Errors);
  if (lpStat != nullptr) {
    *lpStat = COMSTAT{};
    // The comparison reduces the mask to 0 or 1; a raw mask bit above bit 0 would be lost in a
    // one-bit field.
    lpStat->fCtsHold = (status.HoldReasons & SERIAL_TX_WAITING_FOR_CTS) != 0;
    lpStat->fDsrHold = (status.HoldReasons & SERIAL_TX_WAITING_FOR_DSR) != 0;
    lpStat->fRlsdHold = (status.HoldReasons & SERIAL_TX_WAITING_FOR_DCD) != 0;
    lpStat->fXoffHold = (status.HoldReasons & SERIAL_TX_WAITING_FOR_XON) != 0;
    lpStat->fXoffSent = (status.HoldReasons & SERIAL_TX_WAITING_XOFF_SENT) != 0;
    lpStat->fEof = status.EofReceived != 0;
    lpStat->fTxim = status.WaitForImmediate != 0;
    lpStat->cbInQue = status.AmountInInQueue;
    lpStat->cbOutQue = status.AmountInOutQueue;
  }
  return TRUE;
}

// The modem status register's line bits (IOCTL_SERIAL_GET_MODEMSTATUS); its change bits are
// not reported.
BOOL GetCommModemStatus(HANDLE hFile, LPDWORD lpModemStat) {
  if (lpModemStat == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ULONG status = 0;
  if (!DeviceControlAndWait(hFile, IOCTL_SERIAL_GET_MODEMSTATUS, nullptr, 0, &status,
                            sizeof(status))) {
    return FALSE;
  }
  *lpModemStat = status & (MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON);
  return TRUE;
}

BOOL EscapeCommFunction(HANDLE hFile, DWORD dwFunc) {
  // Indexed directly by dwFunc, so the order must follow the numbering of the Win32 functions:
  // SETRTS is 3 and picks IOCTL_SERIAL_SET_RTS.
  static constexpr ULONG kCodes[] = {
      0,  // no function 0
      IOCTL_SERIAL_SET_XOFF,
      IOCTL_SERIAL_SET_XON,
      IOCTL_SERIAL_SET_RTS,
      IOCTL_SERIAL_CLR_RTS,
      IOCTL_SERIAL_SET_DTR,
      IOCTL_SERIAL_CLR_DTR,
      IOCTL_SERIAL_RESET_DEVICE,
      IOCTL_SERIAL_SET_BREAK_ON,
      IOCTL_SERIAL_SET_BREAK_OFF,
  };
  // Pins both ends of the numbering, which the range check below relies on to stay inside the
  // table.
  static_assert(SETXOFF == 1 && CLRBREAK == 9);
  if (dwFunc < SETXOFF || dwFunc > CLRBREAK) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Request(hFile, kCodes[dwFunc]);
}

// Sends the same request as EscapeCommFunction with SETBREAK.
BOOL SetCommBreak(HANDLE hFile) { return Request(hFile, IOCTL_SERIAL_SET_BREAK_ON); }

BOOL ClearCommBreak(HANDLE hFile) { return Request(hFile, IOCTL_SERIAL_SET_BREAK_OFF); }

BOOL TransmitCommChar(HANDLE hFile, char cChar) {
  UCHAR c = static_cast<UCHAR>(cChar);
  return DeviceControlAndWait(hFile, IOCTL_SERIAL_IMMEDIATE_CHAR, &c, sizeof(c), nullptr, 0);
}

// The flags go to the driver unchanged, because the PURGE_* bits have the same values as the
// driver's SERIAL_PURGE_* bits.
BOOL PurgeComm(HANDLE hFile, DWORD dwFlags) {
  ULONG flags = dwFlags;
  return DeviceControlAndWait(hFile, IOCTL_SERIAL_PURGE, &flags, sizeof(flags), nullptr, 0);
}
