// The host assembly: what vxhost shows of plugged adapters.
#include "host/host.h"

#include <gtest/gtest.h>

#include "hardware/profiles.h"

namespace vx::host {
namespace {

// Plugs simulated adapters into a host and checks how each one is shown, from the fields of its
// AdapterView to the text of the reports. An AdapterSpec must be filled, profile first and then
// the optional stamped identity, before Plug takes it. Plug gives back an index, and View and
// Unplug take that index. The last test needs no host and checks the lookup of profiles by name.
TEST(Host, DefaultAdapterComesUpAsAComPortWithItsChipType) {
  Host h;
  AdapterSpec spec;
  spec.profile = *ProfileByName("qr");
  size_t i = h.Plug(spec);
  AdapterView v = h.View(i);
  EXPECT_TRUE(v.present);
  EXPECT_EQ(v.node_state, "started");
  EXPECT_EQ(v.port_name, "COM3");
  EXPECT_EQ(v.device_name, "\\Device\\VornelixSerial0");
  EXPECT_EQ(v.link_target, "\\Device\\VornelixSerial0");
  ASSERT_TRUE(v.chip_type.has_value());
  EXPECT_EQ(*v.chip_type, 4);
  EXPECT_EQ(ChipTypeName(*v.chip_type), "DRIVER_TYPE_VX4810QR");
  EXPECT_FALSE(v.product_identity);
  EXPECT_FALSE(v.refused);
  EXPECT_EQ(v.vendor_id, 0x5E2A);
  std::string text = DescribeAdapter(v);
  EXPECT_NE(text.find("COM3, link \\DosDevices\\COM3 -> \\Device\\VornelixSerial0"),
            std::string::npos);
  // The serial map is keyed by device name with the COM name as data, the reverse of the link
  // direction checked above.
  EXPECT_NE(RegistryReport(h).find("\"\\Device\\VornelixSerial0\" REG_SZ \"COM3\""),
            std::string::npos);
  EXPECT_NE(BusAnalyzerReport(h).find("[bus]"), std::string::npos);
}

TEST(Host, StampedProductIdentityShowsAfterPlugAndUnplugLeavesNoDevice) {
  Host h;
  AdapterSpec spec;
  spec.profile = *ProfileByName("4");
  spec.stamped_identity = hardware::profiles::ProductIdentity();
  size_t i = h.Plug(spec);
  AdapterView v = h.View(i);
  EXPECT_EQ(v.vendor_id, 0x3A71);
  EXPECT_EQ(v.product_id, 0x0C17);
  EXPECT_TRUE(v.product_identity);
  EXPECT_EQ(v.node_state, "started");

  h.Unplug(i);
  // The view is a copy taken earlier, so it has to be fetched again. The index stays usable after
  // Unplug.
  v = h.View(i);
  EXPECT_FALSE(v.present);
  EXPECT_EQ(v.device_name, "");
}

TEST(Host, CounterfeitThatFailsTheEchoTestIsShownRefused) {
  Host h;
  AdapterSpec spec;
  spec.profile = *ProfileByName("counterfeit-no-echo");
  AdapterView v = h.View(h.Plug(spec));
  // Refusal is separate from the node state: the node still reaches "started".
  EXPECT_EQ(v.node_state, "started");
  EXPECT_TRUE(v.refused);
  EXPECT_NE(DescribeAdapter(v).find("refused"), std::string::npos);
}

TEST(Host, ProfileNamesResolveAndUnknownNamesDoNot) {
  for (const std::string& name : ProfileNames()) EXPECT_TRUE(ProfileByName(name)) << name;
  // A chip type number also works as a profile name, so "7" gives chip type 7.
  EXPECT_EQ(ProfileByName("7")->chip_type, 7);
  EXPECT_FALSE(ProfileByName("no-such-chip"));
  EXPECT_FALSE(ProfileByName(""));
  EXPECT_FALSE(ProfileByName("99"));
}

}  // namespace
}  // namespace vx::host
