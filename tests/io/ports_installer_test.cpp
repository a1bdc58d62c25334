// The Ports class installer: instance keys, COM numbers from ComDB, the service's Enum list.
#include "io/ports_installer.h"

#include <gtest/gtest.h>

#include "kernel/object_namespace.h"
#include "kernel/text.h"
#include "ports_fixture.h"

namespace vx::test {
namespace {

// Plugs USB serial models through the ports fixture and checks what the installer leaves in the
// registry. The instance key under which an adapter is filed decides whether it counts as new or
// known, and with that which COM number and class subkey it gets. Claimed numbers are bits in the
// ComDB value, which outlive an unplug. The tests read the results from the hive, the device nodes
// and the object namespace.
constexpr char kArbiter[] =
    "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\COM Name Arbiter";
constexpr char kEnumList[] =
    "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TESTPORT\\Enum";
constexpr char kClass[] =
    "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\"
    "{4D36E978-E325-11CE-BFC1-08002BE10318}";

using PortsInstaller = PortsFixture;

// Builds a 256-bit map in which COM n is bit (n - 1) % 8 of byte (n - 1) / 8. COM3 and COM4 give
// 0x04 and 0x08, so {3, 4} is 0x0C in byte 0, and COM9 would be bit 0 of byte 1. Numbers must lie
// in 1 to 256.
std::vector<uint8_t> ComDbWith(std::initializer_list<int> numbers) {
  std::vector<uint8_t> bytes(32, 0);
  for (int n : numbers) bytes[(n - 1) / 8] |= static_cast<uint8_t>(1u << ((n - 1) % 8));
  return bytes;
}

TEST_F(PortsInstaller, TwoAdaptersAndAReplugKeepTheirComNumbersThroughComDb) {
  UsbSerialModel a(0x3A71, 0x0C17, u"AAA1");
  UsbSerialModel b(0x3A71, 0x0C17, u"BBB2");
  usb::PortId port_a = Plug(a);
  Plug(b);

  const std::string key_a = InstanceKey("AAA1");
  const std::string key_b = InstanceKey("BBB2");
  // With no number claimed yet, the first adapter gets COM3 and not COM1.
  EXPECT_EQ(hive().GetString(key_a + "\\Device Parameters", "PortName"), "COM3");
  EXPECT_EQ(hive().GetString(key_b + "\\Device Parameters", "PortName"), "COM4");
  EXPECT_EQ(hive().GetString(key_a, "FriendlyName"), "Test Serial Port (COM3)");
  EXPECT_EQ(hive().GetString(key_b, "FriendlyName"), "Test Serial Port (COM4)");
  // The class subkeys are numbered in order of installation, apart from the COM numbers.
  EXPECT_EQ(hive().GetString(key_a, "Driver"), "{4D36E978-E325-11CE-BFC1-08002BE10318}\\0000");
  EXPECT_EQ(hive().GetString(key_b, "Driver"), "{4D36E978-E325-11CE-BFC1-08002BE10318}\\0001");
  EXPECT_EQ(hive().GetString(std::string(kClass) + "\\0000", "DriverDesc"), "Test Serial Port");
  EXPECT_EQ(hive().GetString(key_a, "Service"), "TESTPORT");
  EXPECT_EQ(hive().GetMultiString(key_a, "CompatibleIDs"),
            (std::vector<std::string>{"USB\\Class_00&SubClass_00&Prot_00",
                                      "USB\\Class_00&SubClass_00", "USB\\Class_00"}));
  // The interface name is the instance path with '#' in place of its backslashes, followed by the
  // interface class GUID.
  EXPECT_EQ(hive().GetString(key_a + "\\Device Parameters", "SymbolicName"),
            "\\??\\USB#VID_3A71&PID_0C17#AAA1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  EXPECT_EQ(hive().GetBinary(kArbiter, "ComDB"), ComDbWith({3, 4}));
  EXPECT_EQ(hive().GetString(kEnumList, "0"), "USB\\VID_3A71&PID_0C17\\AAA1");
  EXPECT_EQ(hive().GetString(kEnumList, "1"), "USB\\VID_3A71&PID_0C17\\BBB2");
  EXPECT_EQ(hive().GetDword(kEnumList, "Count"), 2u);
  // The driver linked the names the installer chose.
  std::u16string target;
  auto& names = m.Component<kernel::ObjectNamespace>();
  EXPECT_EQ(names.QuerySymbolicLink(u"\\DosDevices\\COM3", &target), STATUS_SUCCESS);
  EXPECT_EQ(target, u"\\Device\\TestPort0");

  Unplug(port_a);
  EXPECT_EQ(hive().GetDword(kEnumList, "Count"), 1u);
  // The list is closed up after a removal: BBB2 moves from entry "1" to "0", so an entry's number
  // does not identify a device for good.
  EXPECT_EQ(hive().GetString(kEnumList, "0"), "USB\\VID_3A71&PID_0C17\\BBB2");
  EXPECT_EQ(hive().GetBinary(kArbiter, "ComDB"), ComDbWith({3, 4}));  // the claim stays
  EXPECT_EQ(Ports().ports[0]->events,
            (std::vector<std::string>{"START", "SURPRISE_REMOVAL", "REMOVE"}));

  Plug(a);
  std::vector<io::DeviceNode> nodes = pnp.Nodes();
  // The node of the first plug stays in the list after its removal, so the replugged adapter is
  // the third node, at index 2.
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[2].instance_path, "USB\\VID_3A71&PID_0C17\\AAA1");
  EXPECT_EQ(nodes[2].port_name, "COM3");
  // The instance key from the first plug is found again, so the adapter keeps COM3, and no third
  // class subkey is made.
  EXPECT_FALSE(nodes[2].first_install);
  EXPECT_EQ(nodes[2].state, io::DeviceNodeState::kStarted);
  EXPECT_EQ(hive().GetBinary(kArbiter, "ComDB"), ComDbWith({3, 4}));
  EXPECT_FALSE(hive().KeyExists(std::string(kClass) + "\\0002"));
  EXPECT_EQ(names.QuerySymbolicLink(u"\\DosDevices\\COM3", &target), STATUS_SUCCESS);
  // The COM name is kept but the driver's device name is not: the link now leads to a new device
  // object with the next number.
  EXPECT_EQ(target, u"\\Device\\TestPort2");
  EXPECT_EQ(hive().GetDword(kEnumList, "Count"), 2u);
}

TEST_F(PortsInstaller, NumbersTakenInComDbAreSkipped) {
  // Bits 1, 3 and 4 give 0x0D. COM2 is free but is not handed out, and the result is COM5, which
  // adds 0x10 and makes the byte 0x1D.
  hive().SetBinary(kArbiter, "ComDB", ComDbWith({1, 3, 4}));
  UsbSerialModel a(0x3A71, 0x0C17, u"AAA1");
  Plug(a);
  EXPECT_EQ(pnp.Nodes().at(0).port_name, "COM5");
  EXPECT_EQ(hive().GetBinary(kArbiter, "ComDB"), ComDbWith({1, 3, 4, 5}));
}

TEST_F(PortsInstaller, TheInstanceIsTheSerialNumberOnlyWhenWindowsWouldUseIt) {
  struct Case {
    std::u16string serial;
    bool serial_instance;
  };
  // An empty serial, a comma, a space and a character outside ASCII each make the serial unfit as
  // an instance id, and the location of the port is used instead.
  const Case cases[] = {
      {u"11111111", true},       {u"", false}, {u"A,B", false}, {u"has space", false},
      {u"\u00e9t\u00e9", false},
  };
  for (const Case& c : cases) {
    auto model = std::make_unique<UsbSerialModel>(0x3A71, 0x0C17, c.serial);
    usb::PortId port = Plug(*model);
    // Nodes of earlier rows remain in the list, so the newest one is at the back.
    io::DeviceNode node = pnp.Nodes().back();
    std::string expected =
        c.serial_instance ? kernel::Utf16ToUtf8(c.serial) : io::UsbLocationInstanceId(port);
    EXPECT_EQ(node.instance_path, std::string(kTestHardwareId) + "\\" + expected)
        << kernel::Utf16ToUtf8(c.serial);
    EXPECT_EQ(node.state, io::DeviceNodeState::kStarted);
    Unplug(port);
  }
}

TEST_F(PortsInstaller, ASecondDeviceWithTheSameSerialGetsALocationInstanceAndItsOwnNumber) {
  UsbSerialModel a(0x3A71, 0x0C17, u"SAME");
  UsbSerialModel b(0x3A71, 0x0C17, u"SAME");
  Plug(a);
  usb::PortId port_b = Plug(b);
  std::vector<io::DeviceNode> nodes = pnp.Nodes();
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].instance_path, "USB\\VID_3A71&PID_0C17\\SAME");
  // The serial's instance is already in use by the first adapter, so the second is filed by its
  // port and counts as a device of its own, with the next COM number.
  EXPECT_EQ(nodes[1].instance_path,
            std::string(kTestHardwareId) + "\\" + io::UsbLocationInstanceId(port_b));
  EXPECT_EQ(nodes[0].port_name, "COM3");
  EXPECT_EQ(nodes[1].port_name, "COM4");
}

TEST_F(PortsInstaller, ADeviceNoPackageServesGetsNoDriverAndNoRegistryEntries) {
  UsbSerialModel other(0x1234, 0x5678, u"X1");
  Plug(other);
  ASSERT_EQ(pnp.Nodes().size(), 1u);
  // The device still gets a node, but without a driver the installer must not claim a number or
  // write an instance key.
  EXPECT_EQ(pnp.Nodes()[0].state, io::DeviceNodeState::kNoDriver);
  EXPECT_FALSE(hive().KeyExists(std::string(io::kEnumKey) + "\\USB\\VID_1234&PID_5678"));
  EXPECT_FALSE(hive().ValueExists(kArbiter, "ComDB"));
  EXPECT_TRUE(Ports().ports.empty());
}

}  // namespace
}  // namespace vx::test
