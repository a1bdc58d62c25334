/*
 * Carries out COM-port option requests on an open Win32 port, translating between the option's
 * values and the DCB, modem-status and error flags. Each call reports failure as false. The port
 * handle stays the caller's; the object owns only the event for its overlapped request. Apply()
 * builds on the port's current state and DTR/RTS levels, so settings outside the option survive a
 * change. The break state is remembered here, because the DTR/RTS request does not return it.
 */
#include "win32_serial_line.h"

#include "serial/serial_ioctl.h"

namespace vx::serve {

namespace r = rfc2217;

Win32SerialLine::Win32SerialLine(HANDLE port)
    : port_(port), done_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

Win32SerialLine::~Win32SerialLine() {
  if (done_ != nullptr) CloseHandle(done_);
}

bool Win32SerialLine::Read(r::LineSettings& settings) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(port_, &dcb)) return false;
  settings.baud_rate = dcb.BaudRate;
  settings.data_size = dcb.ByteSize;
  // Both sides list the parities in the same order, the option starting at 1 and Win32 at 0:
  // EVENPARITY is 2 and becomes 3. Stop sizes are ordered differently, so they are mapped one by
  // one.
  settings.parity = static_cast<uint8_t>(dcb.Parity + r::kParityNone);
  settings.stop_size = dcb.StopBits == ONESTOPBIT    ? r::kStopOne
                       : dcb.StopBits == TWOSTOPBITS ? r::kStopTwo
                                                     : r::kStopOneAndHalf;
  // The option holds one mode per direction, so the first match wins: a port with both fOutX and
  // fOutxCtsFlow set reads as XON/XOFF, and applying that result clears the CTS flag.
  settings.outbound_flow = dcb.fOutX          ? r::kOutboundXonXoff
                           : dcb.fOutxCtsFlow ? r::kOutboundHardware
                           : dcb.fOutxDsrFlow ? r::kOutboundDsr
                                              : r::kOutboundNone;
  settings.inbound_flow = dcb.fInX                                   ? r::kInboundXonXoff
                          : dcb.fRtsControl == RTS_CONTROL_HANDSHAKE ? r::kInboundHardware
                          : dcb.fDtrControl == DTR_CONTROL_HANDSHAKE ? r::kInboundDtr
                                                                     : r::kInboundNone;
  return true;
}

bool Win32SerialLine::Apply(const r::LineSettings& settings) {
  if (settings.outbound_flow == r::kOutboundDcd) return false;  // no DCB field for it
  // Checked before the port is touched, so the parity subtraction cannot wrap and the last
  // stop-size case below can only mean one and a half. Baud rate and data size are left to
  // SetCommState.
  if (settings.parity < r::kParityNone || settings.parity > r::kParitySpace ||
      settings.stop_size < r::kStopOne || settings.stop_size > r::kStopOneAndHalf) {
    return false;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  ULONG lines = 0;
  if (!GetCommState(port_, &dcb) || !ReadDtrRts(lines)) return false;
  dcb.BaudRate = settings.baud_rate;
  dcb.ByteSize = settings.data_size;
  dcb.Parity = static_cast<BYTE>(settings.parity - r::kParityNone);
  dcb.StopBits = settings.stop_size == r::kStopOne   ? ONESTOPBIT
                 : settings.stop_size == r::kStopTwo ? TWOSTOPBITS
                                                     : ONE5STOPBITS;
  dcb.fOutX = settings.outbound_flow == r::kOutboundXonXoff;
  dcb.fOutxCtsFlow = settings.outbound_flow == r::kOutboundHardware;
  dcb.fOutxDsrFlow = settings.outbound_flow == r::kOutboundDsr;
  dcb.fInX = settings.inbound_flow == r::kInboundXonXoff;
  // A line not under handshake keeps the level the client gave it: SetCommState drives DTR and
  // RTS from the control modes.
  dcb.fRtsControl = settings.inbound_flow == r::kInboundHardware ? RTS_CONTROL_HANDSHAKE
                    : (lines & SERIAL_RTS_STATE) != 0            ? RTS_CONTROL_ENABLE
                                                                 : RTS_CONTROL_DISABLE;
  dcb.fDtrControl = settings.inbound_flow == r::kInboundDtr ? DTR_CONTROL_HANDSHAKE
                    : (lines & SERIAL_DTR_STATE) != 0       ? DTR_CONTROL_ENABLE
                                                            : DTR_CONTROL_DISABLE;
  return SetCommState(port_, &dcb) != FALSE;
}

bool Win32SerialLine::SetBreak(bool on) {
  if (!EscapeCommFunction(port_, on ? SETBREAK : CLRBREAK)) return false;
  // Updated only after success, so a failed call leaves the last known state.
  in_break_ = on;
  return true;
}

bool Win32SerialLine::SetDtr(bool on) { return EscapeCommFunction(port_, on ? SETDTR : CLRDTR); }

bool Win32SerialLine::SetRts(bool on) { return EscapeCommFunction(port_, on ? SETRTS : CLRRTS); }

// The port is opened for overlapped I/O, so the request may still be pending on return. done_
// serves one request at a time.
bool Win32SerialLine::ReadDtrRts(ULONG& lines) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = done_;
  ResetEvent(done_);
  DWORD returned = 0;
  if (!DeviceIoControl(port_, IOCTL_SERIAL_GET_DTRRTS, nullptr, 0, &lines, sizeof lines, &returned,
                       &overlapped)) {
    // Waits for the end, because the driver writes into `lines` and `overlapped`, which must not
    // go out of scope earlier.
    if (GetLastError() != ERROR_IO_PENDING ||
        !GetOverlappedResult(port_, &overlapped, &returned, TRUE)) {
      return false;
    }
  }
  return returned == sizeof lines;
}

bool Win32SerialLine::ReadControlLines(bool& dtr, bool& rts, bool& in_break) {
  ULONG lines = 0;
  if (!ReadDtrRts(lines)) return false;
  dtr = (lines & SERIAL_DTR_STATE) != 0;
  rts = (lines & SERIAL_RTS_STATE) != 0;
  in_break = in_break_;
  return true;
}

bool Win32SerialLine::Purge(bool receive, bool transmit) {
  // The transmit side also aborts the write under way: it is data the server has not sent yet.
  DWORD flags = (receive ? PURGE_RXCLEAR : 0) | (transmit ? PURGE_TXABORT | PURGE_TXCLEAR : 0);
  return PurgeComm(port_, flags) != FALSE;
}

bool Win32SerialLine::ReadModemState(uint8_t& levels) {
  DWORD status = 0;
  if (!GetCommModemStatus(port_, &status)) return false;
  // The modem-status bits are the option's level bits.
  levels = static_cast<uint8_t>(status & (MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON));
  return true;
}

bool Win32SerialLine::ReadLineState(uint8_t& state) {
  DWORD errors = 0;
  COMSTAT stat{};
  // ClearCommError also resets the errors it returns, so each one shows up in a single call only.
  if (!ClearCommError(port_, &errors, &stat)) return false;
  state = 0;
  if (errors & (CE_OVERRUN | CE_RXOVER)) state |= r::kLineOverrun;
  if (errors & CE_RXPARITY) state |= r::kLineParity;
  if (errors & CE_FRAME) state |= r::kLineFraming;
  if (errors & CE_BREAK) state |= r::kLineBreak;
  if (stat.cbInQue > 0) state |= r::kLineDataReady;
  // Both empty bits come from the one output count. A framing error with both queues empty gives
  // kLineFraming, kLineHoldingEmpty and kLineShiftEmpty.
  if (stat.cbOutQue == 0) state |= r::kLineHoldingEmpty | r::kLineShiftEmpty;
  return true;
}

}  // namespace vx::serve
