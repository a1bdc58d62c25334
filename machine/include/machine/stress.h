// Runs one scenario under many seeds and reports the first seed that fails, so that a rare
// interleaving can be found and then replayed exactly from its seed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "machine/settings.h"

namespace vx::machine {

struct StressFailure {
  uint64_t seed;
  std::string message;  // the bug-check report or the scenario's own complaint
};

// `scenario` builds its machine from the settings it is given and returns an empty string when
// the run was right, or a description of what went wrong. A bug check counts as a failure.
std::optional<StressFailure> RunSeeds(const Settings& base, uint64_t first_seed, uint64_t count,
                                      const std::function<std::string(const Settings&)>& scenario);

}  // namespace vx::machine
