// Races on the serial request engine, for the stress runner: application threads issue requests
// of the test kinds (engine_kinds.h) with seeded timings while the mix chosen races them against
// cancels, total timers falling due with their data, purges of the read kind, and the chip leaving
// the bus. A run checks that every request completed exactly once with a status its kind allows
// (bytes and times to match), that nothing is left in a slot, counted or allocated, and that the
// machine did not stop.
#pragma once

#include <cstdint>
#include <string>

#include "machine/settings.h"

namespace vx::driver::test {

struct RaceMix {
  bool cancels = false;  // applications cancel their requests at seeded moments
  bool timers = false;   // total timers, some due at the instant their data arrives
  bool purges = false;   // purge requests flush the read kind while requests start
  bool unplug = false;   // the chip leaves at a seeded moment; the port is then closed
};

// One run; an empty string when everything held, else what did not.
std::string EngineRace(const machine::Settings& settings, RaceMix mix);

// VX_STRESS_SEEDS, or `fallback` when it is not set: how many seeds a race runs.
uint64_t StressSeeds(uint64_t fallback);
// VX_STRESS_FIRST_SEED, or 1: the first seed a race runs (a failing seed replays alone with it
// and VX_STRESS_SEEDS=1).
uint64_t StressFirstSeed();

}  // namespace vx::driver::test
