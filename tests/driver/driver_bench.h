// A machine with the driver loaded and bound to USB serial devices by the PnP manager, and chips
// to plug into it. Tests read what users and the chip see: the object namespace, the registry,
// the bus's transfer log, debug output and the system's serial-port count.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame/device_setup.h"
#include "frame/startup.h"
#include "hardware/chip.h"
#include "hardware/profiles.h"
#include "io/pnp_manager.h"
#include "io/ports_installer.h"
#include "kernel/debug_output.h"
#include "kernel/object_namespace.h"
#include "kernel/registry_hive.h"
#include "machine/machine.h"
#include "rig/rig.h"
#include "usb/bus.h"

namespace vx::driver::test {

inline constexpr char kDeviceMap[] = "\\Registry\\Machine\\Hardware\\DeviceMap\\SERIALCOMM";

class DriverBench {
 public:
  DriverBench() : machine(rig_.machine()) {}
  // A machine with other settings (the Windows build it reports, say).
  explicit DriverBench(const machine::Settings& settings)
      : rig_(settings), machine(rig_.machine()) {}

  // Plugs a chip built from the profile, its serial line unconnected, and lets the PnP manager
  // start it.
  hardware::Chip& Plug(hardware::ChipProfile profile) {
    rig::AdapterSpec spec;
    spec.profile = std::move(profile);
    spec.peer = rig::LinePeer::kNone;
    return rig_.chip(rig_.Plug(std::move(spec)));
  }
  // Plugs a chip that the bench builds and prepares first (configuration memory seeded, a detach
  // armed...), its serial line unconnected, and lets the PnP manager start it. The chip stays on
  // the bus until the bench goes.
  hardware::Chip& Plug(hardware::ChipProfile profile,
                       const std::function<void(hardware::Chip&)>& prepare) {
    rig::AdapterSpec spec;
    spec.profile = std::move(profile);
    spec.peer = rig::LinePeer::kNone;
    spec.prepare = prepare;
    return rig_.chip(rig_.Plug(std::move(spec)));
  }
  // Plugs an adapter as specified (a stamped identity, say) and lets the PnP manager start it.
  hardware::Chip& Plug(rig::AdapterSpec spec) { return rig_.chip(rig_.Plug(std::move(spec))); }
  void Unplug(size_t index) { rig_.Unplug(index); }
  void Replug(size_t index) { rig_.Replug(index); }
  void Settle() { rig_.Settle(); }
  // Joins the lines of two adapters plugged with no line peer by a null-modem cable.
  hardware::line::NullModemCable& JoinNullModem(size_t a, size_t b) {
    return rig_.JoinNullModem(a, b);
  }

  usb::Bus& bus() { return machine.Component<usb::Bus>(); }
  kernel::Registry& registry() { return machine.Component<kernel::Registry>(); }
  kernel::ObjectNamespace& names() { return machine.Component<kernel::ObjectNamespace>(); }
  kernel::DebugOutput& debug() { return machine.Component<kernel::DebugOutput>(); }
  io::PnpManager& pnp() { return machine.Component<io::PnpManager>(); }
  // What a user looks up about the adapter plugged n-th (its chip type, whether it is refused).
  rig::AdapterView View(size_t index) { return rig_.View(index); }

  std::vector<io::DeviceNode> Nodes() { return pnp().Nodes(); }
  io::DeviceNode LastNode() { return Nodes().back(); }

  // The port device's context, reached from its name as a user-mode tool reaches the device.
  PSERIAL_DEVICE_EXTENSION Port(const std::u16string& device_name) {
    auto* object = static_cast<PDEVICE_OBJECT>(names().Lookup(device_name));
    if (object == nullptr) return nullptr;
    return SerialGetDeviceExtension(WdfWdmDeviceGetWdfDeviceHandle(object));
  }
  // Where a name leads in the object namespace; empty when it leads nowhere.
  std::u16string Resolve(const std::u16string& name) {
    std::u16string resolved;
    return names().Lookup(name, &resolved) != nullptr ? resolved : std::u16string();
  }
  ULONG SerialCount() { return IoGetConfigurationInformation()->SerialCount; }

  // Control transfers the driver sent to a chip (not the bus's own enumeration requests).
  std::vector<usb::SetupPacket> DriverControlRequests() {
    std::vector<usb::SetupPacket> out;
    for (const usb::TransferRecord& r : bus().log().records()) {
      if (r.endpoint == 0x00 && !r.by_bus) out.push_back(r.setup);
    }
    return out;
  }

  // The machine of the rig; declared after it so that it refers to a built machine.
 private:
  rig::Rig rig_;

 public:
  machine::Machine& machine;
};

}  // namespace vx::driver::test
