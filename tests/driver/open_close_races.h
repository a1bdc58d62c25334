// Races of the port's close and power-down against pending requests, for the stress runner:
// application threads issue requests of the test kinds (engine_kinds.h) with seeded timings while
// the handle closes, or the system sleeps and wakes, at a seeded moment. A run checks that every
// request reached the driver completed exactly once, that no slot holds a request and nothing is
// counted or allocated afterwards, that the port reopens, and that the machine did not stop.
#pragma once

#include <string>

#include "machine/settings.h"

namespace vx::driver::test {

// The handle closes while requests are pending or arriving.
std::string CloseAgainstRequests(const machine::Settings& settings);
// The system sleeps and wakes while requests are pending or arriving; then the handle closes.
std::string SleepAgainstRequests(const machine::Settings& settings);

}  // namespace vx::driver::test
