// A null-modem cable between two connectors: each side's TXD to the other's RXD, RTS to the
// other's CTS, DTR to the other's DSR and DCD; break crosses over like data. A switch in each
// RTS-CTS wire can hold that side's CTS low whatever the far RTS (a flaky wire, a switch box).
#pragma once

#include <cstdint>

#include "hardware/line.h"

namespace vx::hardware::line {

class NullModemCable {
 public:
  // The connectors, in the order the cable was built with.
  enum class Side { kA, kB };

  // Plugs both ends at once; unplugs them when destroyed.
  NullModemCable(SerialConnector& a, SerialConnector& b);
  ~NullModemCable();
  NullModemCable(const NullModemCable&) = delete;
  NullModemCable& operator=(const NullModemCable&) = delete;

  // Holds the CTS input of `side` low (true) or gives it the far RTS again (false).
  void HoldCtsLow(Side side, bool hold);
  bool cts_held_low(Side side) const;
  // How many times the RTS output of `side` fell, as an analyzer on the wire counts it.
  uint64_t rts_falls(Side side) const;

 private:
  class End : public LineAttachment {
   public:
    explicit End(SerialConnector& far) : far_(far) {}
    void Transmitted(const LineChar& c) override { far_.Receive(c); }
    void OutputsChanged(const ModemOutputs& o) override {
      if (outputs_.rts && !o.rts) ++rts_falls_;
      outputs_ = o;
      Drive();
    }
    void BreakChanged(bool on) override { far_.ReceiveBreak(on); }
    void HoldFarCts(bool hold) {
      far_cts_held_ = hold;
      Drive();
    }
    bool far_cts_held() const { return far_cts_held_; }
    uint64_t rts_falls() const { return rts_falls_; }

   private:
    void Drive() {
      far_.SetInputs(
          ModemInputs{outputs_.rts && !far_cts_held_, outputs_.dtr, outputs_.dtr, false});
    }
    SerialConnector& far_;
    ModemOutputs outputs_;
    bool far_cts_held_ = false;
    uint64_t rts_falls_ = 0;
  };
  End& Driving(Side side) { return side == Side::kA ? b_end_ : a_end_; }

  SerialConnector& a_;
  SerialConnector& b_;
  End a_end_;  // plugged into a, drives b
  End b_end_;  // plugged into b, drives a
};

}  // namespace vx::hardware::line
