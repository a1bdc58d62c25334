// The CTS flicker.
#include "hardware/line/cts_flicker.h"

namespace vx::hardware::line {

// The first toggle comes after a high span, and each Toggle then schedules its successor, so
// event_ names the one pending event.
CtsFlicker::CtsFlicker(machine::Machine& machine, NullModemCable& cable, NullModemCable::Side side,
                       uint64_t seed, Spans spans)
    : machine_(machine), cable_(cable), side_(side), spans_(spans), random_(seed) {
  event_ = machine_.ScheduleEvent(
      machine_.Now() + Draw(spans_.min_high, spans_.max_high), [this] { Toggle(); }, "cts flicker");
}

// The pending callback captures this, so it is cancelled first; releasing the hold keeps CTS from
// staying forced low afterwards.
CtsFlicker::~CtsFlicker() {
  machine_.CancelEvent(event_);
  cable_.HoldCtsLow(side_, false);
}

machine::Ticks CtsFlicker::Draw(machine::Ticks low, machine::Ticks high) {
  return std::uniform_int_distribution<machine::Ticks>(low, high)(random_);
}

void CtsFlicker::Toggle() {
  // The current level is read back from the cable, which is where the hold is kept.
  const bool hold = !cable_.cts_held_low(side_);
  cable_.HoldCtsLow(side_, hold);
  if (hold) ++holds_;
  const machine::Ticks span =
      hold ? Draw(spans_.min_low, spans_.max_low) : Draw(spans_.min_high, spans_.max_high);
  event_ = machine_.ScheduleEvent(
      machine_.Now() + span, [this] { Toggle(); }, "cts flicker");
}

}  // namespace vx::hardware::line
