// Process attach of the host build: every simulated machine runs one application process, so the
// module state is a component of the calling context's machine, created in its initial state at
// the first call on that machine and gone with it.
#include "machine/machine.h"
#include "module_state.h"

namespace {

struct MachineModuleState {
  explicit MachineModuleState(vx::machine::Machine&) {}
  ModuleState state;
};

}  // namespace

ModuleState& CurrentModuleState() {
  return vx::machine::Machine::Require("VX4810DLL").Component<MachineModuleState>().state;
}
