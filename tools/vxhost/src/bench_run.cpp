/*
 * Runs one command between loading and saving the bench state, in two nested try blocks. The inner
 * block catches what the command throws, so the save still happens; the outer one covers opening
 * the state, building the rig and saving.
 */
#include "bench_run.h"

#include <exception>

#include "rig/bench_state.h"

namespace vx::vxhost {

int RunOnBench(const machine::Settings& settings, const std::optional<std::string>& state_dir,
               const TextSink& err, const std::function<int(rig::Rig&)>& command) {
  try {
    // Declared before the rig, which holds a pointer to it, so the state is destroyed after the
    // rig.
    std::optional<rig::BenchState> state;
    if (state_dir) state = rig::BenchState::Open(*state_dir);
    rig::Rig rig(settings, state ? &*state : nullptr);
    int result = 1;
    try {
      result = command(rig);
    } catch (const rig::BenchStateError&) {
      throw;  // refused before anything of the bench changed: nothing to save
    } catch (const machine::BugCheckError& e) {
      err.Print("vxhost: the machine stopped:\n%s", e.what());
    } catch (const std::exception& e) {
      err.Print("vxhost: %s\n", e.what());
    }
    rig.SaveState();
    return result;
  } catch (const rig::BenchStateError& e) {
    err.Print("vxhost: %s\n", e.what());
    return kStateRefusedExit;
  } catch (const machine::BugCheckError& e) {
    err.Print("vxhost: the machine stopped:\n%s", e.what());
  } catch (const std::exception& e) {
    err.Print("vxhost: %s\n", e.what());
  }
  return 1;
}

}  // namespace vx::vxhost
