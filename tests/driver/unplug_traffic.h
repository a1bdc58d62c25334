// The chip leaving the bus at a seeded moment while an application moves data both ways through a
// port on a loopback plug (a write and a read in flight at every moment), for the stress runner:
// every pending read and write completes with a failure, the bytes read before are the stream's
// own, nothing is left allocated or named once the handle is closed, the machine did not stop, and
// the chip plugged in again serves a new open (a write read back through the loopback).
#pragma once

#include <string>

#include "machine/settings.h"

namespace vx::driver::test {

// One run; an empty string when everything held, else what did not.
std::string UnplugDuringTraffic(const machine::Settings& settings);

}  // namespace vx::driver::test
