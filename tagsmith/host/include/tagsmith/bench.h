// The bench beside the dialog: the simulated adapters, what the host machine currently sees of
// each, and plugging them. Runs on the machine's main context (plugging steers the bus).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "machine/clock.h"
#include "rig/rig.h"

namespace vx::tagsmith {

// How long a re-plug leaves the adapter off the bus, as an operator's hand does.
inline constexpr machine::Ticks kReplugGap = 300 * machine::kTicksPerMillisecond;

struct BenchRow {
  size_t index = 0;
  std::string profile;
  bool plugged = false;  // on the bench's side: the cable is in
  rig::AdapterView view;

  // "3A71:0C17" and the product and serial strings, or "-" when the host sees no device.
  std::string IdentityText() const;
  // "COM3", or "-" when the port is not there (yet).
  std::string PortText() const;
};

class Bench {
 public:
  explicit Bench(rig::Rig& rig) : rig_(rig) {}

  // Adds an adapter and plugs it; the machine enumerates it as it runs on. Returns its index.
  size_t Add(rig::AdapterSpec spec);
  // Plug, unplug and re-plug (unplug, wait kReplugGap on the calling context, plug) by index;
  // an index the bench does not hold, a plug of a plugged adapter and an unplug of an unplugged
  // one do nothing.
  void Plug(size_t index);
  void Unplug(size_t index);
  void Replug(size_t index);

  size_t size() const { return plugged_.size(); }
  std::vector<BenchRow> Rows();

 private:
  rig::Rig& rig_;
  std::vector<bool> plugged_;
};

}  // namespace vx::tagsmith
