// A loopback plug: TXD wired to RXD, RTS to CTS, DTR to DSR and DCD, and optionally DTR to RI.
#pragma once

#include "hardware/line.h"

namespace vx::hardware::line {

class LoopbackPlug : public LineAttachment {
 public:
  struct Wiring {
    bool dtr_to_ri = false;
  };
  // Plugs into `connector` at once; unplugs when destroyed.
  explicit LoopbackPlug(SerialConnector& connector) : LoopbackPlug(connector, Wiring{}) {}
  LoopbackPlug(SerialConnector& connector, Wiring wiring);
  ~LoopbackPlug() override;
  LoopbackPlug(const LoopbackPlug&) = delete;
  LoopbackPlug& operator=(const LoopbackPlug&) = delete;

  void Transmitted(const LineChar& c) override { connector_.Receive(c); }
  void OutputsChanged(const ModemOutputs& outputs) override;
  void BreakChanged(bool on) override { connector_.ReceiveBreak(on); }

 private:
  SerialConnector& connector_;
  Wiring wiring_;
};

}  // namespace vx::hardware::line
