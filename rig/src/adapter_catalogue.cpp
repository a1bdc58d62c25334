/*
 * Turns the short names and texts a tool accepts into adapter profiles and specs. One table ties
 * each name to a function that builds its profile; the lookup, the name list and the spec parser
 * all rest on it, so a new row reaches the three together. A spec starts with a profile name and
 * may go on with colon-separated flags. The code keeps no state between calls.
 */
#include <cstdlib>

#include "frame/driver_types.h"
#include "hardware/profiles.h"
#include "rig/rig.h"

namespace vx::rig {

namespace {

struct NamedProfile {
  const char* name;
  hardware::ChipProfile (*make)();
};

const NamedProfile kProfiles[] = {
    {"type0", [] { return hardware::profiles::Type0Cdc(); }},
    {"type1", [] { return hardware::profiles::Type1Legacy(); }},
    {"qn", hardware::profiles::QN},
    {"qp", hardware::profiles::QP},
    {"qr", hardware::profiles::QR},
    {"lm", hardware::profiles::LM},
    {"ln", hardware::profiles::LN},
    {"zn", hardware::profiles::ZN},
    {"zk", hardware::profiles::ZK},
    {"zm", hardware::profiles::ZM},
    {"zp", hardware::profiles::ZP},
    {"r450", hardware::profiles::R450},
    {"counterfeit-no-echo", hardware::profiles::CounterfeitNoEcho},
    {"counterfeit-frozen", hardware::profiles::CounterfeitFrozenState},
    {"counterfeit-auth", hardware::profiles::CounterfeitFailsAuthentication},
};

}  // namespace

std::optional<hardware::ChipProfile> ProfileByName(const std::string& name) {
  for (const NamedProfile& p : kProfiles) {
    if (name == p.name) return p.make();
  }
  char* end = nullptr;
  long type = std::strtol(name.c_str(), &end, 10);
  // "4" is read to its end and goes to ForChipType; "4x" stops at the x and is unknown. Empty text
  // needs its own test, as strtol ends at the terminator there too.
  if (!name.empty() && *end == '\0') return hardware::profiles::ForChipType(static_cast<int>(type));
  return std::nullopt;
}

std::vector<std::string> ProfileNames() {
  std::vector<std::string> names;
  for (const NamedProfile& p : kProfiles) names.emplace_back(p.name);
  return names;
}

AdapterSpec ProductAdapter(LinePeer peer) { return ProductAdapter(hardware::profiles::QR(), peer); }

AdapterSpec ProductAdapter(hardware::ChipProfile profile, LinePeer peer) {
  AdapterSpec spec;
  spec.profile = std::move(profile);
  spec.stamped_identity = hardware::profiles::ProductIdentity();
  spec.peer = peer;
  return spec;
}

std::string ChipTypeName(long type) { return DriverTypeName(type); }

bool ParseAdapterSpec(const std::string& text, AdapterSpec& spec) {
  size_t colon = text.find(':');
  auto profile = ProfileByName(text.substr(0, colon));
  if (!profile) return false;
  AdapterSpec parsed;
  parsed.profile = *profile;
  while (colon != std::string::npos) {
    size_t next = text.find(':', colon + 1);
    // For "qr:product:noline" the first pass has colon 2 and next 10 and takes 7 characters,
    // "product"; the second finds no further colon and takes the rest, "noline". A trailing colon
    // gives an empty flag, which is refused.
    std::string flag = text.substr(colon + 1, next == std::string::npos ? next : next - colon - 1);
    if (flag == "product") {
      parsed.stamped_identity = hardware::profiles::ProductIdentity();
    } else if (flag == "noline") {
      parsed.peer = LinePeer::kNone;
    } else {
      return false;
    }
    colon = next;
  }
  // Assigned last, so a refused text leaves the caller's spec untouched.
  spec = std::move(parsed);
  return true;
}

}  // namespace vx::rig
