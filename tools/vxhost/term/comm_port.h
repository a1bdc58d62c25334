// Opening and setting up a COM port through the Win32 communications API, and the text forms of
// what the API reports. Portable: includes only <windows.h> and standard C++, so that it builds
// against the machine's Win32 surface and against the real Windows headers alike.
#pragma once

#include <windows.h>

#include <string>

namespace vxterm {

// Opens "\\.\<name>" (e.g. "COM3") for reading and writing, not shared; `flags` as CreateFileA
// takes them (0 or FILE_FLAG_OVERLAPPED). INVALID_HANDLE_VALUE with `error` set on failure.
HANDLE OpenComPort(const std::string& name, DWORD flags, std::string& error);

// The port's current settings (GetCommState); false with `error` set on failure.
bool ReadSettings(HANDLE port, DCB& dcb, std::string& error);

// The port's current settings changed by a mode string as BuildCommDCBA reads it, e.g.
// "115200,n,8,1" or "baud=9600 parity=e data=7 stop=2".
bool ModeSettings(HANDLE port, const std::string& mode, DCB& dcb, std::string& error);

// SetCommState, then SetCommTimeouts; false with `error` set on the first failure.
bool ApplySettings(HANDLE port, const DCB& dcb, const COMMTIMEOUTS& timeouts, std::string& error);

// "CALL failed with error N".
std::string CallFailed(const char* call, DWORD error);
// "115200 baud, 8 data bits, no parity, 1 stop bit".
std::string DescribeSettings(const DCB& dcb);
// The modem inputs of GetCommModemStatus: "CTS on, DSR on, DCD on, RI off".
std::string DescribeModemStatus(DWORD status);
// The events of WaitCommEvent: "CTS DSR" (each set bit by its EV_ name without the prefix).
std::string DescribeEvents(DWORD events);
// The error bits of ClearCommError: "framing overrun" (CE_ bits by name), "none" when clear.
std::string DescribeErrors(DWORD errors);
// Bytes as a quoted C-style literal: printable ASCII as is, \r \n \t \\ \" and \xNN otherwise.
std::string Quoted(const char* data, size_t length);

}  // namespace vxterm
