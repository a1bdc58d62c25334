// The COM-port commands' serial line on an open COM port, through the Win32 communications API
// only (GetCommState/SetCommState, EscapeCommFunction, PurgeComm, GetCommModemStatus,
// ClearCommError, and IOCTL_SERIAL_GET_DTRRTS for the control lines the port drives). The handle
// may be overlapped: requests that could pend are waited for on their own event.
#pragma once

#include <windows.h>

#include "rfc2217/com_port_control.h"

namespace vx::serve {

class Win32SerialLine : public rfc2217::SerialLine {
 public:
  explicit Win32SerialLine(HANDLE port);
  ~Win32SerialLine() override;
  Win32SerialLine(const Win32SerialLine&) = delete;
  Win32SerialLine& operator=(const Win32SerialLine&) = delete;

  bool Read(rfc2217::LineSettings& settings) override;
  bool Apply(const rfc2217::LineSettings& settings) override;
  bool SetBreak(bool on) override;
  bool SetDtr(bool on) override;
  bool SetRts(bool on) override;
  bool ReadControlLines(bool& dtr, bool& rts, bool& in_break) override;
  bool Purge(bool receive, bool transmit) override;
  bool ReadModemState(uint8_t& levels) override;
  bool ReadLineState(uint8_t& state) override;

 private:
  bool ReadDtrRts(ULONG& lines);

  HANDLE port_;
  HANDLE done_;  // the event of the control-line request
  bool in_break_ = false;
};

}  // namespace vx::serve
