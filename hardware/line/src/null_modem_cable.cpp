// The null-modem cable.
#include "hardware/line/null_modem_cable.h"

namespace vx::hardware::line {

NullModemCable::NullModemCable(SerialConnector& a, SerialConnector& b)
    : a_(a), b_(b), a_end_(b), b_end_(a) {
  a_.Attach(&a_end_);
  b_.Attach(&b_end_);
}

NullModemCable::~NullModemCable() {
  a_.Attach(nullptr);
  b_.Attach(nullptr);
}

}  // namespace vx::hardware::line
