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

// The instant on the virtual clock that a kernel due time names, seen at `now`: a negative due
// time is relative to `now` (kInfinite when it reaches beyond the clock), zero or a positive one
// an absolute system time. Never before `now`.
constexpr machine::Ticks DueInstant(machine::Ticks now, int64_t due_time) {
  if (due_time < 0) {
    return due_time < -(machine::kInfinite - now) ? machine::kInfinite : now - due_time;
  }
  const machine::Ticks instant = due_time - kSystemTimeAtBoot + machine::kBootTime;
  return instant < now ? now : instant;
}

}  // namespace vx::kernel
