// One run of a vxhost command on its machine: the rig, booted with the bench state of --state when
// there is one, which is saved after the command; the machine's stop and the state's refusals
// turned into exit codes.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "machine/machine.h"
#include "rig/rig.h"
#include "text_sink.h"

namespace vx::vxhost {

// The exit code of a state directory that cannot be used or saved (corrupt, truncated, foreign,
// newer, in use, another adapter at a stored position).
inline constexpr int kStateRefusedExit = 3;

// Runs `command` on a new rig. With `state_dir`, the bench state is loaded before the machine
// boots and saved after `command` returns, whatever it returned (the chips' memories hold what the
// run did to them), and after a stop of the machine. Returns the command's exit code; 1 when the
// machine stopped or the rig failed; kStateRefusedExit, with the reason on `err` and the state
// directory untouched, when the state cannot be read, an adapter differs from the stored one, or
// the state cannot be saved.
int RunOnBench(const machine::Settings& settings, const std::optional<std::string>& state_dir,
               const TextSink& err, const std::function<int(rig::Rig&)>& command);

}  // namespace vx::vxhost
