// The refusal messages the driver writes as a refused device's friendly name, in each of its
// languages, as a user reads them in the device manager.
#include <string>

#include "rig/rig.h"

namespace vx::rig {

bool IsRefusalMessage(const std::string& friendly_name) {
  static const char* const kMessages[] = {
      "THIS IS NOT VORNELIX VX4810. PLEASE CONTACT YOUR SUPPLIER.",
      "非沃聂原裝VX4810，請聯繫您的購買廠商",
      "非沃聂原装的VX4810，请联系您的供货商",
      "VX4810QN PHASED OUT SINCE 2012. PLEASE CONTACT YOUR SUPPLIER.",
      "VX4810QN自2012已停產，請聯繫您的購買廠商",
      "VX4810QN自2012已停产，请联系供货商",
  };
  for (const char* message : kMessages) {
    if (friendly_name == message) return true;
  }
  return false;
}

}  // namespace vx::rig
