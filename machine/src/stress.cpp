/*
 * Runs the scenario once per seed, counting up from first_seed, and stops at the first one that
 * returns a complaint or raises a bug check, so the failure can be replayed.
 */
#include "machine/stress.h"

#include "machine/bugcheck.h"

namespace vx::machine {

std::optional<StressFailure> RunSeeds(const Settings& base, uint64_t first_seed, uint64_t count,
                                      const std::function<std::string(const Settings&)>& scenario) {
  for (uint64_t seed = first_seed; seed < first_seed + count; ++seed) {
    Settings s = base;
    s.seed = seed;
    std::string complaint;
    try {
      complaint = scenario(s);
    } catch (const BugCheckError& e) {
      complaint = e.what();
    }
    if (!complaint.empty()) return StressFailure{seed, complaint};
  }
  return std::nullopt;
}

}  // namespace vx::machine
