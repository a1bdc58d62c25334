// Places a machine's clock in its clock tick, so that the instants timers expire at are known.
#pragma once

#include "machine/machine.h"

namespace vx::test {

// Lets the machine run to its next boundary of the clock tick (none when it is on one), then
// `offset` further. Returns the instant reached.
inline machine::Ticks RunIntoClockTick(machine::Machine& m, machine::Ticks offset = 0) {
  const machine::Ticks tick = m.settings().clock_tick;
  const machine::Ticks into = m.Now() % tick;
  if (into != 0) m.RunFor(tick - into);
  if (offset != 0) m.RunFor(offset);
  return m.Now();
}

}  // namespace vx::test
