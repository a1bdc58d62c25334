// The loopback plug.
#include "hardware/line/loopback_plug.h"

namespace vx::hardware::line {

LoopbackPlug::LoopbackPlug(SerialConnector& connector, Wiring wiring)
    : connector_(connector), wiring_(wiring) {
  connector_.Attach(this);
}

LoopbackPlug::~LoopbackPlug() { connector_.Attach(nullptr); }

// RTS feeds the first input and DTR the next two; the fourth follows DTR only when dtr_to_ri is
// set and otherwise stays false.
void LoopbackPlug::OutputsChanged(const ModemOutputs& outputs) {
  connector_.SetInputs(
      ModemInputs{outputs.rts, outputs.dtr, outputs.dtr, wiring_.dtr_to_ri && outputs.dtr});
}

}  // namespace vx::hardware::line
