// The default run of vxhost: boots the machine, plugs the adapters and prints what a user of that
// machine would look up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "rig/rig.h"
#include "text_sink.h"

namespace vx::vxhost {

struct HostOptions {
  machine::Settings settings;
  std::optional<std::string> state;  // --state: the bench state's directory
  uint64_t run_ms = 100;
  bool analyzer = false;
  bool trace = false;
  std::optional<std::string> capture;
  std::optional<rig::LineSetting> line;
  // Empty: the default adapters (a factory-fresh chip of type 4, and one with the product
  // identity, each on a loopback plug).
  std::vector<rig::AdapterSpec> adapters;
};

// An adapter of chip type 4 stamped with the product identity, with `peer` on its line.
rig::AdapterSpec ProductAdapter(rig::LinePeer peer);

// PROFILE[:product][:noline]; false when malformed or the profile is unknown.
bool ParseAdapterSpec(const std::string& text, rig::AdapterSpec& spec);

// Runs the machine and prints the report to `out`, errors to `err`. With the default adapters it
// also runs the serial check on the second one's port. Returns the exit code: 0, 1 when the
// machine stopped, the capture could not be written or the serial check failed, or 3 when the
// bench state is refused (see bench_run.h).
int RunHost(HostOptions options, const TextSink& out, const TextSink& err);

}  // namespace vx::vxhost
