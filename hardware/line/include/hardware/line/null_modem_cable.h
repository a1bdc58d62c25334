// A null-modem cable between two connectors: each side's TXD to the other's RXD, RTS to the
// other's CTS, DTR to the other's DSR and DCD; break crosses over like data.
#pragma once

#include "hardware/line.h"

namespace vx::hardware::line {

class NullModemCable {
 public:
  // Plugs both ends at once; unplugs them when destroyed.
  NullModemCable(SerialConnector& a, SerialConnector& b);
  ~NullModemCable();
  NullModemCable(const NullModemCable&) = delete;
  NullModemCable& operator=(const NullModemCable&) = delete;

 private:
  class End : public LineAttachment {
   public:
    explicit End(SerialConnector& far) : far_(far) {}
    void Transmitted(const LineChar& c) override { far_.Receive(c); }
    void OutputsChanged(const ModemOutputs& o) override {
      far_.SetInputs(ModemInputs{o.rts, o.dtr, o.dtr, false});
    }
    void BreakChanged(bool on) override { far_.ReceiveBreak(on); }

   private:
    SerialConnector& far_;
  };

  SerialConnector& a_;
  SerialConnector& b_;
  End a_end_;  // plugged into a, drives b
  End b_end_;  // plugged into b, drives a
};

}  // namespace vx::hardware::line
