// The default run's serial check: an application opens the COM port of an adapter on a loopback
// plug at 115,200 baud 8N1 through the Win32 communications API, writes a line and reads it back,
// timed on the machine's clock.
#pragma once

#include <string>

#include "machine/machine.h"
#include "rig/rig.h"

namespace vx::vxhost {

struct LoopbackCheck {
  bool passed = false;  // the line came back whole and unchanged
  std::string sent, received;
  machine::Ticks elapsed = 0;  // from before the write to the last byte read
  std::string report;          // the text vxhost prints
};

// The line the check sends.
inline constexpr const char* kCheckLine = "VX4810 loopback check\r\n";

// Runs the check on `port` (e.g. "COM4") from a new application context; the caller is the
// machine's main context.
LoopbackCheck RunLoopbackCheck(rig::Rig& rig, const std::string& port);

}  // namespace vx::vxhost
