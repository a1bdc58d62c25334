// Virtual time of the simulated machine, in 100 ns units (the kernel's unit for due times).
#pragma once

#include <cstdint>

namespace vx::machine {

using Ticks = int64_t;

inline constexpr Ticks kTicksPerMicrosecond = 10;
inline constexpr Ticks kTicksPerMillisecond = 10'000;
inline constexpr Ticks kTicksPerSecond = 10'000'000;
inline constexpr Ticks kInfinite = INT64_MAX;

// The clock starts here at every boot, so that time 0 never appears as a valid instant.
inline constexpr Ticks kBootTime = kTicksPerSecond;

// Performance counter frequency: one count per 100 ns.
inline constexpr int64_t kCounterFrequency = kTicksPerSecond;

inline constexpr Ticks Microseconds(int64_t us) { return us * kTicksPerMicrosecond; }
inline constexpr Ticks Milliseconds(int64_t ms) { return ms * kTicksPerMillisecond; }
inline constexpr Ticks Seconds(int64_t s) { return s * kTicksPerSecond; }

// Intervals of the system clock tick, on whose boundaries timers expire: 1 ms (the finest timer
// resolution a program can ask for) and 15.625 ms (64 ticks a second, the standard resolution).
inline constexpr Ticks kFineClockTick = Milliseconds(1);
inline constexpr Ticks kStandardClockTick = 156'250;

}  // namespace vx::machine
