// Seeded renaming scenarios for the suite (short runs) and the benchmarks (long runs): random
// registry contents and chip strings fed to start-up and the renaming, and adapters asking for
// fixed COM numbers plugged in random order.
#pragma once

#include <cstddef>
#include <string>

#include "machine/settings.h"

namespace vx::driver::test {

// One fuzzing run from the seed of `settings`: random SERIALCOMM values, ComDB, Locale, chip
// strings and option bytes; random PortName, SymbolicName, DID_IID and NDN before a replug; the
// renaming requests and a close on the port when it opens. Empty when nothing crashed, the
// machine did not stop, and the registry changed only inside the device's own keys, SERIALCOMM
// and ComDB; else what did not hold.
std::string FuzzRenaming(const machine::Settings& settings);

// `adapters` adapters whose chips ask for COM numbers from a small range (some asking for the
// same one, some for none) plugged in a random order at random moments, some unplugged and
// plugged again. Empty when, once the machine is idle, the present ports have distinct COM names
// and numbers, every SERIALCOMM name's ComDB bit is set, each port's links lead to it, and no
// port kept cycling; else what did not hold.
std::string PlugAdaptersAskingForNumbers(const machine::Settings& settings, size_t adapters);

}  // namespace vx::driver::test
