// The null-modem cable.
#include "hardware/line/null_modem_cable.h"

namespace vx::hardware::line {

// The ends are crossed: the end attached to one connector is built with the other one.
NullModemCable::NullModemCable(SerialConnector& a, SerialConnector& b)
    : a_(a), b_(b), a_end_(b), b_end_(a) {
  a_.Attach(&a_end_);
  b_.Attach(&b_end_);
}

NullModemCable::~NullModemCable() {
  a_.Attach(nullptr);
  b_.Attach(nullptr);
}

void NullModemCable::HoldCtsLow(Side side, bool hold) { Driving(side).HoldFarCts(hold); }

// CTS at a side is driven from the opposite end, so the hold for side A is read from b_end_.
bool NullModemCable::cts_held_low(Side side) const {
  return (side == Side::kA ? b_end_ : a_end_).far_cts_held();
}

uint64_t NullModemCable::rts_falls(Side side) const {
  return (side == Side::kA ? a_end_ : b_end_).rts_falls();
}

}  // namespace vx::hardware::line
