// A machine with the test port driver loaded and bound to USB devices 3A71:0C17 through the
// Ports class installer, and helpers to plug devices and read the registry.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "io/driver_loader.h"
#include "io/pnp_manager.h"
#include "kernel/registry_hive.h"
#include "machine/machine.h"
#include "test_port_driver.h"
#include "usb/bus.h"
#include "usb_serial_model.h"

namespace vx::test {

inline constexpr char kTestHardwareId[] = "USB\\VID_3A71&PID_0C17";
inline constexpr char kTestDriverDesc[] = "Test Serial Port";

class PortsFixture : public testing::Test {
 protected:
  PortsFixture() : bus(m.Component<usb::Bus>()), pnp(m.Component<io::PnpManager>()) {
    EXPECT_EQ(io::LoadDriver(kTestPortService, TestPortDriverEntry, &driver), STATUS_SUCCESS);
    io::PortsDriverPackage package;
    package.service = "TESTPORT";
    package.driver_desc = kTestDriverDesc;
    package.hardware_ids = {kTestHardwareId};
    pnp.BindPortsDriver(driver, package);
  }

  // Plugs the model and lets enumeration, installation and start-up finish.
  usb::PortId Plug(usb::DeviceModel& model) {
    usb::PortId port = bus.Plug(model);
    m.RunUntilIdle();
    return port;
  }
  void Unplug(usb::PortId port) {
    bus.Unplug(port);
    m.RunUntilIdle();
  }
  kernel::Registry& hive() { return m.Component<kernel::Registry>(); }
  static std::string InstanceKey(const std::string& instance) {
    return std::string(io::kEnumKey) + "\\" + kTestHardwareId + "\\" + instance;
  }

  machine::Machine m;
  usb::Bus& bus;
  io::PnpManager& pnp;
  PDRIVER_OBJECT driver = nullptr;
};

}  // namespace vx::test
