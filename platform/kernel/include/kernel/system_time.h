// System time of the simulated machine: the boot instant is 1 January 2024, 00:00 UTC, and
// system time runs with the virtual clock. Host-side.
#pragma once

#include <cstdint>

#include "machine/clock.h"

namespace vx::kernel {

// 2024-01-01 00:00:00 UTC in 100 ns units since 1601-01-01.
inline constexpr int64_t kSystemTimeAtBoot = 133485408000000000;

constexpr int64_t SystemTimeAt(machine::Ticks now) {
  return kSystemTimeAtBoot + (now - machine::kBootTime);
}

}  // namespace vx::kernel
