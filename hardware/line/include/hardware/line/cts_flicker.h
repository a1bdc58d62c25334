// Flicks the CTS of one side of a null-modem cable low at seeded random moments: CTS is held low
// for a span drawn evenly from [min_low, max_low], then given back for a span drawn evenly from
// [min_high, max_high], and so on. The same seed gives the same spans.
#pragma once

#include <cstdint>
#include <random>

#include "hardware/line/null_modem_cable.h"
#include "machine/machine.h"

namespace vx::hardware::line {

class CtsFlicker {
 public:
  struct Spans {
    machine::Ticks min_low = 0;
    machine::Ticks max_low = 0;
    machine::Ticks min_high = 0;
    machine::Ticks max_high = 0;
  };

  // Starts with a released span. Stops and releases CTS when destroyed.
  CtsFlicker(machine::Machine& machine, NullModemCable& cable, NullModemCable::Side side,
             uint64_t seed, Spans spans);
  ~CtsFlicker();
  CtsFlicker(const CtsFlicker&) = delete;
  CtsFlicker& operator=(const CtsFlicker&) = delete;

  // How many times CTS was held low so far.
  uint64_t holds() const { return holds_; }

 private:
  void Toggle();
  machine::Ticks Draw(machine::Ticks low, machine::Ticks high);

  machine::Machine& machine_;
  NullModemCable& cable_;
  NullModemCable::Side side_;
  Spans spans_;
  std::mt19937_64 random_;
  uint64_t event_ = 0;
  uint64_t holds_ = 0;
};

}  // namespace vx::hardware::line
