// Device-control fuzzing: an application sends seeded random control codes (standard serial
// codes, vendor codes and codes no one serves) with random buffer lengths and contents through
// DeviceIoControl to a port on a loopback plug, between reads and writes that keep the data
// paths busy, cancelling and reaping what stays pending. For the stress runner and the suite.
#pragma once

#include <cstdint>
#include <string>

#include "machine/settings.h"

namespace vx::driver::test {

// One run of `calls` calls from the seed of `settings`; an empty string when everything held:
// every call returned and every pending one ended once cancelled, no byte was written outside
// the caller's output buffer nor more reported than it holds, the port closed, and once the chip
// left nothing stayed allocated and the machine did not stop. Else what did not hold.
std::string FuzzDeviceControl(const machine::Settings& settings, uint64_t calls);

}  // namespace vx::driver::test
