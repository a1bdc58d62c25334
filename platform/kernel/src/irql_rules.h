// Raising and lowering IRQL with the verifier's rules, shared by the IRQL and spin-lock routines.
// Each context keeps the levels its raises started from, so that a lower below the level of the
// matching raise is caught.
#pragma once

#include <map>
#include <vector>

#include "kernel/types.h"
#include "machine/machine.h"

namespace vx::kernel::detail {

class IrqlState {
 public:
  explicit IrqlState(machine::Machine&) {}
  std::vector<KIRQL>& RaisesOf(machine::ContextId context) { return raises_[context]; }

 private:
  std::map<machine::ContextId, std::vector<KIRQL>> raises_;
};

// Raises to `level` (not below the current one); returns the previous level.
KIRQL RaiseIrql(machine::Machine& m, KIRQL level, const char* call);
// Lowers to `level`: not above the current level, not below the level of the last raise.
void LowerIrql(machine::Machine& m, KIRQL level, const char* call);

}  // namespace vx::kernel::detail
