// Tagsmith's command line: the adapters on the bench at start, the machine's seed.
#pragma once

#include <optional>
#include <string>

#include "tagsmith/machine_host.h"

namespace vx::tagsmith {

// Parses the arguments into `options` (no --adapter: one factory-fresh chip of type 4 on a
// loopback plug). Returns the exit code when the program should stop at once (0 after --help,
// 2 for a bad argument) with the text to print in `message`, or nothing to go on.
std::optional<int> ParseCommandLine(int argc, const char* const* argv, HostOptions& options,
                                    std::string& message);

}  // namespace vx::tagsmith
