// Settings of one simulated machine: scheduling, and what the stand-in reports about Windows.
#pragma once

#include <cstdint>

#include "machine/clock.h"

namespace vx::machine {

struct Settings {
  // Scheduling. The same seed gives the same run.
  uint64_t seed = 1;
  // Chance, in parts per million, that a switch point hands the processor to another runnable
  // context. 0: every context runs until it blocks.
  uint32_t preemption_ppm = 0;
  // Upper bound on preemptions in one run (switches forced at switch points).
  uint64_t max_preemptions = UINT64_MAX;
  // Processors that run dispatch-level work (DPCs, timers, USB completions).
  unsigned processors = 2;
  // Virtual time added by each read of the performance counter.
  Ticks counter_quantum = kTicksPerMicrosecond;
  // Interval of the system clock tick (kFineClockTick or kStandardClockTick): timers expire on
  // its boundaries, at the first one at or after their due time. Boundaries are whole multiples
  // of it on the virtual clock.
  Ticks clock_tick = kFineClockTick;
  // Hold the virtual clock to the wall clock (interactive programs).
  bool real_time = false;
  // Keep the machine's host threads on the host processor its main context was created on. Only
  // one of them runs at a time, and a hand-off within one processor is several times cheaper than
  // one across processors; two machines of different processes that start on the same processor
  // share it, each still running at the cost of a local hand-off.
  bool one_host_processor = true;
  // Trace events kept for reports.
  unsigned trace_capacity = 256;

  // What the machine reports about Windows. Defaults: current 64-bit Windows 11, English.
  uint32_t windows_major = 10;
  uint32_t windows_minor = 0;
  uint32_t windows_build = 22631;
  uint32_t locale = 0x0409;
  uint32_t ansi_code_page = 1252;
  uint64_t memory_bytes = 16ull << 30;
};

}  // namespace vx::machine
