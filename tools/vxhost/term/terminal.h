// The terminal: opens a COM port at a mode, sends what it is given and shows what arrives and
// how the modem lines change, each line stamped with the milliseconds since the port was set up
// (GetTickCount). Portable: includes only <windows.h> and standard C++.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace vxterm {

struct TerminalSettings {
  std::string port = "COM3";
  std::string mode = "115200,n,8,1";  // as BuildCommDCBA reads it
  // After each piece of input (and before the close) the terminal shows what arrives until the
  // line has been quiet this long.
  DWORD quiet_ms = 50;
  // Called once the port is set up and its first line states are shown.
  std::function<void()> opened;
};

// The next piece of input to send; false at the end of the input.
using TerminalInput = std::function<bool(std::string& piece)>;
// Takes each line of the terminal's text, newline included.
using TerminalOutput = std::function<void(const std::string& line)>;

// Runs the terminal until its input ends. 0 when it ran to the end, 1 when the port could not
// be opened or set up or a transfer failed (the line says which call and its error).
int RunTerminal(const TerminalSettings& settings, const TerminalInput& input,
                const TerminalOutput& output);

}  // namespace vxterm
