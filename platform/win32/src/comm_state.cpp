// GetCommState and SetCommState: the DCB over the port's baud rate, line control, special
// characters and hand flow.
#include <array>

#include "serial/serial_ioctl.h"
#include "synchronous_io.h"
#include "win32/comm.h"
#include "win32/errors.h"

namespace {

using vx::win32::detail::DeviceControlAndWait;

static_assert(NOPARITY == NO_PARITY && SPACEPARITY == SPACE_PARITY);
static_assert(ONESTOPBIT == STOP_BIT_1 && TWOSTOPBITS == STOP_BITS_2);

// The port's settings as the four GET requests report them and the four SET requests take them.
struct PortSettings {
  SERIAL_BAUD_RATE baud{};
  SERIAL_LINE_CONTROL line{};
  SERIAL_CHARS chars{};
  SERIAL_HANDFLOW handflow{};
};

BOOL Get(HANDLE handle, DWORD code, void* out, DWORD size) {
  return DeviceControlAndWait(handle, code, nullptr, 0, out, size);
}

BOOL Set(HANDLE handle, DWORD code, const void* in, DWORD size) {
  return DeviceControlAndWait(handle, code, in, size, nullptr, 0);
}

BOOL ReadSettings(HANDLE handle, PortSettings* s) {
  return Get(handle, IOCTL_SERIAL_GET_BAUD_RATE, &s->baud, sizeof(s->baud)) &&
         Get(handle, IOCTL_SERIAL_GET_LINE_CONTROL, &s->line, sizeof(s->line)) &&
         Get(handle, IOCTL_SERIAL_GET_CHARS, &s->chars, sizeof(s->chars)) &&
         Get(handle, IOCTL_SERIAL_GET_HANDFLOW, &s->handflow, sizeof(s->handflow));
}

struct SetRequest {
  DWORD code;
  const void* record;
  DWORD size;
};

// The four SET requests of the settings, in the order they are sent.
std::array<SetRequest, 4> SetRequests(const PortSettings& s) {
  return {{
      {IOCTL_SERIAL_SET_BAUD_RATE, &s.baud, sizeof(s.baud)},
      {IOCTL_SERIAL_SET_LINE_CONTROL, &s.line, sizeof(s.line)},
      {IOCTL_SERIAL_SET_CHARS, &s.chars, sizeof(s.chars)},
      {IOCTL_SERIAL_SET_HANDFLOW, &s.handflow, sizeof(s.handflow)},
  }};
}

// Sends the four SET requests until one is refused. Returns how many succeeded; the last error
// is the refused one's.
size_t WriteSettings(HANDLE handle, const PortSettings& s) {
  size_t done = 0;
  for (const SetRequest& r : SetRequests(s)) {
    if (!Set(handle, r.code, r.record, r.size)) break;
    ++done;
  }
  return done;
}

// Puts back the first `steps` settings: each is tried whatever became of the one before, and
// their errors are not reported (the call fails with the refusal that led here).
void RestoreSettings(HANDLE handle, const PortSettings& s, size_t steps) {
  std::array<SetRequest, 4> requests = SetRequests(s);
  for (size_t i = 0; i < steps; ++i) {
    Set(handle, requests[i].code, requests[i].record, requests[i].size);
  }
}

// The port's settings a DCB describes. What the DCB has no member for (the DCD handshake, the
// break-character flag and the break character) stays as the port has it in `current`.
void SettingsFromDcb(const DCB& dcb, const PortSettings& current, PortSettings* s) {
  s->baud.BaudRate = dcb.BaudRate;
  s->line.WordLength = dcb.ByteSize;
  s->line.Parity = dcb.Parity;
  s->line.StopBits = dcb.StopBits;

  s->chars = current.chars;
  s->chars.XonChar = static_cast<UCHAR>(dcb.XonChar);
  s->chars.XoffChar = static_cast<UCHAR>(dcb.XoffChar);
  s->chars.ErrorChar = static_cast<UCHAR>(dcb.ErrorChar);
  s->chars.EofChar = static_cast<UCHAR>(dcb.EofChar);
  s->chars.EventChar = static_cast<UCHAR>(dcb.EvtChar);

  ULONG control = current.handflow.ControlHandShake & SERIAL_DCD_HANDSHAKE;
  if (dcb.fDtrControl == DTR_CONTROL_ENABLE) control |= SERIAL_DTR_CONTROL;
  if (dcb.fDtrControl == DTR_CONTROL_HANDSHAKE) control |= SERIAL_DTR_HANDSHAKE;
  if (dcb.fOutxCtsFlow) control |= SERIAL_CTS_HANDSHAKE;
  if (dcb.fOutxDsrFlow) control |= SERIAL_DSR_HANDSHAKE;
  if (dcb.fDsrSensitivity) control |= SERIAL_DSR_SENSITIVITY;
  if (dcb.fAbortOnError) control |= SERIAL_ERROR_ABORT;

  ULONG flow = current.handflow.FlowReplace & SERIAL_BREAK_CHAR;
  static constexpr ULONG kRts[] = {0, SERIAL_RTS_CONTROL, SERIAL_RTS_HANDSHAKE,
                                   SERIAL_TRANSMIT_TOGGLE};
  flow |= kRts[dcb.fRtsControl];
  if (dcb.fOutX) flow |= SERIAL_AUTO_TRANSMIT;
  if (dcb.fInX) flow |= SERIAL_AUTO_RECEIVE;
  if (dcb.fErrorChar && dcb.fParity) flow |= SERIAL_ERROR_CHAR;
  if (dcb.fNull) flow |= SERIAL_NULL_STRIPPING;
  if (dcb.fTXContinueOnXoff) flow |= SERIAL_XOFF_CONTINUE;

  s->handflow.ControlHandShake = control;
  s->handflow.FlowReplace = flow;
  s->handflow.XonLimit = dcb.XonLim;
  s->handflow.XoffLimit = dcb.XoffLim;
}

// The DTR and RTS requests the control modes ask for; handshake and toggle leave the line to the
// port.
BOOL ApplyLineModes(HANDLE handle, const DCB& dcb) {
  if (dcb.fDtrControl == DTR_CONTROL_ENABLE && !Set(handle, IOCTL_SERIAL_SET_DTR, nullptr, 0)) {
    return FALSE;
  }
  if (dcb.fDtrControl == DTR_CONTROL_DISABLE && !Set(handle, IOCTL_SERIAL_CLR_DTR, nullptr, 0)) {
    return FALSE;
  }
  if (dcb.fRtsControl == RTS_CONTROL_ENABLE && !Set(handle, IOCTL_SERIAL_SET_RTS, nullptr, 0)) {
    return FALSE;
  }
  if (dcb.fRtsControl == RTS_CONTROL_DISABLE && !Set(handle, IOCTL_SERIAL_CLR_RTS, nullptr, 0)) {
    return FALSE;
  }
  return TRUE;
}

BOOL InvalidParameter() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

}  // namespace

// GET_BAUD_RATE, GET_LINE_CONTROL, GET_CHARS and GET_HANDFLOW. The port keeps no parity-check
// flag: fParity reads TRUE, so that fErrorChar keeps its meaning when the DCB is set again.
BOOL GetCommState(HANDLE hFile, LPDCB lpDCB) {
  if (lpDCB == nullptr) return InvalidParameter();
  PortSettings s;
  if (!ReadSettings(hFile, &s)) return FALSE;
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = s.baud.BaudRate;
  dcb.fBinary = TRUE;
  dcb.fParity = TRUE;

  const ULONG control = s.handflow.ControlHandShake;
  const ULONG flow = s.handflow.FlowReplace;
  dcb.fOutxCtsFlow = (control & SERIAL_CTS_HANDSHAKE) != 0;
  dcb.fOutxDsrFlow = (control & SERIAL_DSR_HANDSHAKE) != 0;
  if (control & SERIAL_DTR_CONTROL) {
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
  } else if (control & SERIAL_DTR_HANDSHAKE) {
    dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
  }
  dcb.fDsrSensitivity = (control & SERIAL_DSR_SENSITIVITY) != 0;
  dcb.fAbortOnError = (control & SERIAL_ERROR_ABORT) != 0;
  dcb.fTXContinueOnXoff = (flow & SERIAL_XOFF_CONTINUE) != 0;
  dcb.fOutX = (flow & SERIAL_AUTO_TRANSMIT) != 0;
  dcb.fInX = (flow & SERIAL_AUTO_RECEIVE) != 0;
  dcb.fErrorChar = (flow & SERIAL_ERROR_CHAR) != 0;
  dcb.fNull = (flow & SERIAL_NULL_STRIPPING) != 0;
  switch (flow & SERIAL_RTS_MASK) {
    case SERIAL_RTS_CONTROL:
      dcb.fRtsControl = RTS_CONTROL_ENABLE;
      break;
    case SERIAL_RTS_HANDSHAKE:
      dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
      break;
    case SERIAL_TRANSMIT_TOGGLE:
      dcb.fRtsControl = RTS_CONTROL_TOGGLE;
      break;
    default:
      dcb.fRtsControl = RTS_CONTROL_DISABLE;
  }
  dcb.XonLim = static_cast<WORD>(s.handflow.XonLimit);
  dcb.XoffLim = static_cast<WORD>(s.handflow.XoffLimit);

  dcb.ByteSize = s.line.WordLength;
  dcb.Parity = s.line.Parity;
  dcb.StopBits = s.line.StopBits;
  dcb.XonChar = static_cast<char>(s.chars.XonChar);
  dcb.XoffChar = static_cast<char>(s.chars.XoffChar);
  dcb.ErrorChar = static_cast<char>(s.chars.ErrorChar);
  dcb.EofChar = static_cast<char>(s.chars.EofChar);
  dcb.EvtChar = static_cast<char>(s.chars.EventChar);
  *lpDCB = dcb;
  return TRUE;
}

// Reads the port's settings, then SET_BAUD_RATE, SET_LINE_CONTROL, SET_CHARS, SET_HANDFLOW and
// the DTR and RTS requests the control modes imply. The port checks the values; the DCB's own
// rules are checked first (equal XON and XOFF characters, a DTR control mode of 3). When a step
// is refused the settings that were already changed are put back, and the call fails with the
// refused step's error.
BOOL SetCommState(HANDLE hFile, LPDCB lpDCB) {
  if (lpDCB == nullptr) return InvalidParameter();
  const DCB dcb = *lpDCB;
  if (dcb.XonChar == dcb.XoffChar || dcb.fDtrControl > DTR_CONTROL_HANDSHAKE) {
    return InvalidParameter();
  }
  PortSettings previous;
  if (!ReadSettings(hFile, &previous)) return FALSE;
  PortSettings wanted;
  SettingsFromDcb(dcb, previous, &wanted);
  size_t applied = WriteSettings(hFile, wanted);
  if (applied == 4 && ApplyLineModes(hFile, dcb)) return TRUE;
  const DWORD error = GetLastError();
  RestoreSettings(hFile, previous, applied);
  SetLastError(error);
  return FALSE;
}
