// Device creation and naming: device numbers, the COM link, the SERIALCOMM value, the serial
// count, skipped external naming and clean-ups that run more than once.
#include <algorithm>
#include <string>
#include <vector>

#include "chip/chip.h"
#include "driver_bench.h"

namespace vx::driver::test {
namespace {

using hardware::profiles::QR;

TEST(DriverNaming, FirstChipBecomesPortZeroWithItsComLink) {
  DriverBench bench;
  bench.Plug(QR());
  const io::DeviceNode node = bench.LastNode();
  ASSERT_EQ(node.state, io::DeviceNodeState::kStarted) << std::hex << node.status;
  EXPECT_NE(bench.Port(u"\\Device\\VornelixSerial0"), nullptr);
  const std::u16string link =
      u"\\DosDevices\\" + std::u16string(node.port_name.begin(), node.port_name.end());
  EXPECT_EQ(bench.Resolve(link), u"\\Device\\VornelixSerial0");
  EXPECT_EQ(bench.registry().GetString(kDeviceMap, "\\Device\\VornelixSerial0"), node.port_name);
  EXPECT_EQ(bench.SerialCount(), 1u);
}

TEST(DriverNaming, NumbersAreNeverReusedAcrossReplugs) {
  DriverBench bench;
  bench.Plug(QR());
  hardware::ChipProfile second = QR();
  second.identity.serial = u"VX000002";
  bench.Plug(second);
  EXPECT_NE(bench.Port(u"\\Device\\VornelixSerial1"), nullptr);
  bench.Unplug(0);
  EXPECT_EQ(bench.Port(u"\\Device\\VornelixSerial0"), nullptr);
  bench.Replug(0);
  EXPECT_NE(bench.Port(u"\\Device\\VornelixSerial2"), nullptr);
}

TEST(DriverNaming, ATakenDeviceNameIsSkipped) {
  DriverBench bench;
  static int other_device;
  ASSERT_EQ(bench.names().InsertObject(u"\\Device\\VornelixSerial0", &other_device),
            STATUS_SUCCESS);
  bench.Plug(QR());
  EXPECT_EQ(bench.LastNode().state, io::DeviceNodeState::kStarted);
  EXPECT_NE(bench.Port(u"\\Device\\VornelixSerial1"), nullptr);
  EXPECT_EQ(SerialDeviceCount, 2u);
}

// Trace records of failed SERIALCOMM deletes: a delete of a value already gone fails, so one
// here means the clean-up tried to undo the value twice.
size_t FailedSerialCommDeletes() {
  std::vector<SERIAL_TRACE_RECORD> records(kTraceRecords);
  records.resize(SerialTraceRead(records.data(), static_cast<ULONG>(records.size())));
  const std::string failed = "deleting the SERIALCOMM value failed";
  return static_cast<size_t>(std::count_if(
      records.begin(), records.end(),
      [&](const SERIAL_TRACE_RECORD& r) { return std::string(r.Text).starts_with(failed); }));
}

TEST(DriverNaming, UnplugUndoesCountAndDeviceMapValueOnce) {
  DriverBench bench;
  bench.Plug(QR());
  ASSERT_EQ(bench.SerialCount(), 1u);
  PSERIAL_DEVICE_EXTENSION port = bench.Port(u"\\Device\\VornelixSerial0");
  ASSERT_NE(port, nullptr);
  // Hardware release and the framework's deletion both run the clean-up.
  bench.Unplug(0);
  EXPECT_EQ(bench.SerialCount(), 0u);
  EXPECT_FALSE(bench.registry().ValueExists(kDeviceMap, "\\Device\\VornelixSerial0"));
  EXPECT_EQ(FailedSerialCommDeletes(), 0u);
}

// The COM-port device interface: registered for the device instance, enabled (its link leads to
// the physical device object) while the port is started, disabled and its link gone after unplug.
TEST(DriverNaming, ComPortInterfaceIsEnabledWhileStartedAndGoneAfterUnplug) {
  const std::string kComPortClass = "{86e0d1e0-8089-11d0-9ce4-08003e301f73}";
  DriverBench bench;
  bench.Plug(QR());
  const io::DeviceNode node = bench.LastNode();
  ASSERT_EQ(node.state, io::DeviceNodeState::kStarted) << std::hex << node.status;
  std::string hashed = node.instance_path;
  std::replace(hashed.begin(), hashed.end(), '\\', '#');
  const std::string interface_key =
      "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\DeviceClasses\\" + kComPortClass +
      "\\##?#" + hashed + "#" + kComPortClass;
  const std::string reference_key = interface_key + "\\#";
  const std::string link = "\\??\\" + hashed + "#" + kComPortClass;
  const std::u16string link16(link.begin(), link.end());

  EXPECT_EQ(bench.registry().GetString(interface_key, "DeviceInstance"), node.instance_path);
  EXPECT_EQ(bench.registry().GetString(reference_key, "SymbolicLink"),
            "\\\\?\\" + hashed + "#" + kComPortClass);
  EXPECT_EQ(bench.registry().GetDword(reference_key + "\\Control", "Linked"), 1u);
  EXPECT_EQ(bench.names().Lookup(link16), node.pdo);

  bench.Unplug(0);
  EXPECT_EQ(bench.registry().GetDword(reference_key + "\\Control", "Linked"), 0u);
  EXPECT_EQ(bench.names().Lookup(link16), nullptr);
}

// Another device holds the COM name and no replacement name can be chosen yet: the add fails with
// the link's status, leaving no device, link, SERIALCOMM value or count behind, and the chip is
// not cycled.
TEST(DriverNaming, ATakenComNameWithNoReplacementFailsTheAddWithTheLinkStatus) {
  DriverBench bench;
  static int other_device;
  ASSERT_EQ(bench.names().InsertObject(u"\\Device\\OtherSerial0", &other_device), STATUS_SUCCESS);
  ASSERT_EQ(bench.names().CreateSymbolicLink(u"\\DosDevices\\COM3", u"\\Device\\OtherSerial0"),
            STATUS_SUCCESS);
  // Every number but COM3 (the installer's choice) is taken in ComDB: no replacement is left.
  io::ComDb db(bench.machine);
  for (uint32_t n = 4; n <= 256; ++n) ASSERT_TRUE(db.Claim(n)) << n;
  hardware::Chip& chip = bench.Plug(QR());
  const io::DeviceNode node = bench.LastNode();
  ASSERT_EQ(node.port_name, "COM3");
  EXPECT_EQ(node.state, io::DeviceNodeState::kStartFailed);
  EXPECT_EQ(node.status, STATUS_OBJECT_NAME_COLLISION) << std::hex << node.status;
  EXPECT_EQ(bench.Port(u"\\Device\\VornelixSerial0"), nullptr);
  EXPECT_EQ(bench.Resolve(u"\\DosDevices\\COM3"), u"\\Device\\OtherSerial0");
  EXPECT_FALSE(bench.registry().ValueExists(kDeviceMap, "\\Device\\VornelixSerial0"));
  EXPECT_EQ(bench.SerialCount(), 0u);
  EXPECT_EQ(bench.Nodes().size(), 1u);
  EXPECT_EQ(std::count_if(chip.log().events.begin(), chip.log().events.end(),
                          [](const hardware::EventRecord& e) { return e.text == "attach"; }),
            1);
}

std::string DeviceParameters(const io::DeviceNode& node) {
  return std::string(io::kEnumKey) + "\\" + node.instance_path + "\\Device Parameters";
}

TEST(DriverNaming, AChipThatFailedToStartKeepsItsInstanceAndComNameWhenPluggedAgain) {
  DriverBench bench;
  bench.Plug(hardware::profiles::CounterfeitFailsAuthentication());
  io::DeviceNode failed = bench.LastNode();
  ASSERT_EQ(failed.state, io::DeviceNodeState::kStartFailed);
  bench.Unplug(0);
  EXPECT_EQ(bench.LastNode().state, io::DeviceNodeState::kRemoved);
  bench.Replug(0);
  io::DeviceNode again = bench.LastNode();
  EXPECT_EQ(again.state, io::DeviceNodeState::kStartFailed);
  EXPECT_EQ(again.instance_path, failed.instance_path);
  EXPECT_EQ(again.port_name, failed.port_name);
}

TEST(DriverNaming, SkippedExternalNamingStillCountsThePort) {
  DriverBench bench;
  bench.Plug(QR());
  const io::DeviceNode first = bench.LastNode();
  bench.Unplug(0);
  bench.registry().SetDword(DeviceParameters(first), "SerialSkipExternalNaming", 1);
  bench.Replug(0);
  ASSERT_EQ(bench.LastNode().state, io::DeviceNodeState::kStarted);
  EXPECT_NE(bench.Port(u"\\Device\\VornelixSerial1"), nullptr);
  const std::u16string link =
      u"\\DosDevices\\" + std::u16string(first.port_name.begin(), first.port_name.end());
  EXPECT_TRUE(bench.Resolve(link).empty());
  EXPECT_FALSE(bench.registry().ValueExists(kDeviceMap, "\\Device\\VornelixSerial1"));
  EXPECT_EQ(bench.SerialCount(), 1u);
}

TEST(DriverNaming, RepeatedCleanUpUndoesEachStepOnce) {
  DriverBench bench;
  bench.Plug(QR());
  PSERIAL_DEVICE_EXTENSION port = bench.Port(u"\\Device\\VornelixSerial0");
  ASSERT_NE(port, nullptr);
  IoGetConfigurationInformation()->SerialCount += 1;  // another port of the system
  SerialEvtDeviceContextCleanup(port->Device);
  SerialEvtDeviceContextCleanup(port->Device);
  SerialEvtDeviceContextCleanup(port->Device);
  EXPECT_EQ(bench.SerialCount(), 1u);
  EXPECT_FALSE(bench.registry().ValueExists(kDeviceMap, "\\Device\\VornelixSerial0"));
  EXPECT_EQ(FailedSerialCommDeletes(), 0u);
  // Unplugging runs the clean-up again (hardware release, deletion): still nothing left to undo.
  bench.Unplug(0);
  EXPECT_EQ(bench.SerialCount(), 1u);
  EXPECT_EQ(FailedSerialCommDeletes(), 0u);
}

struct PortNameCase {
  std::string name;
  NTSTATUS status;
  ULONG com_number;
};

class PortNameReading : public ::testing::TestWithParam<PortNameCase> {};

TEST_P(PortNameReading, NumberAndBoundsFollowTheName) {
  const PortNameCase& c = GetParam();
  DriverBench bench;
  bench.Plug(QR());
  PSERIAL_DEVICE_EXTENSION port = bench.Port(u"\\Device\\VornelixSerial0");
  ASSERT_NE(port, nullptr);
  bench.registry().SetString(DeviceParameters(bench.LastNode()), "PortName", c.name);
  WCHAR buffer[128];
  for (WCHAR& w : buffer) w = u'#';
  USHORT size = sizeof(buffer);
  port->CurrentComNumber = 999;
  EXPECT_EQ(SerialReadPortName(port->Device, buffer, &size), c.status);
  if (c.status == STATUS_SUCCESS) {
    EXPECT_EQ(size, c.name.size() * 2);
    EXPECT_EQ(buffer[c.name.size()], 0);
    EXPECT_EQ(port->CurrentComNumber, c.com_number);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, PortNameReading,
    ::testing::Values(
        PortNameCase{"COM7", STATUS_SUCCESS, 7}, PortNameCase{"COM12", STATUS_SUCCESS, 12},
        PortNameCase{"COM123", STATUS_SUCCESS, 123}, PortNameCase{"CO", STATUS_SUCCESS, 0},
        PortNameCase{"COMX", STATUS_SUCCESS, 0}, PortNameCase{"COM1234", STATUS_SUCCESS, 0},
        PortNameCase{"COM" + std::string(124, '9'), STATUS_SUCCESS, 0},
        PortNameCase{"COM" + std::string(125, '9'), STATUS_UNSUCCESSFUL, 0},
        PortNameCase{"COM" + std::string(200, '9'), STATUS_BUFFER_OVERFLOW, 0}));

}  // namespace
}  // namespace vx::driver::test

namespace vx::driver::test {
namespace {

// A vendor request at DISPATCH_LEVEL that meets the unplugged chip runs the clean-up there: the
// count goes at once, the SERIALCOMM value when the clean-up next runs at PASSIVE_LEVEL, each
// exactly once, and the machine goes on.
TEST(DriverNaming, ACleanUpAtDispatchLevelLeavesTheRegistryToPassiveLevel) {
  DriverBench bench;
  bench.Plug(QR());
  PSERIAL_DEVICE_EXTENSION port = bench.Port(u"\\Device\\VornelixSerial0");
  ASSERT_NE(port, nullptr);
  ASSERT_EQ(bench.SerialCount(), 1u);
  ASSERT_TRUE(bench.bus().Unplug(1));
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  const NTSTATUS status = VXUSB_VENDOR_SET(port, "test", 0x01, 0x0B0B, 2, FALSE);
  KeLowerIrql(old);
  EXPECT_EQ(status, STATUS_NO_SUCH_DEVICE);
  EXPECT_FALSE(port->DeviceConnected);
  EXPECT_EQ(bench.SerialCount(), 0u);
  EXPECT_TRUE(bench.registry().ValueExists(kDeviceMap, "\\Device\\VornelixSerial0"));
  bench.Settle();  // the removal runs; the port's context goes with it
  ASSERT_FALSE(bench.machine.Halted());
  EXPECT_FALSE(bench.registry().ValueExists(kDeviceMap, "\\Device\\VornelixSerial0"));
  EXPECT_EQ(bench.SerialCount(), 0u);
  std::vector<SERIAL_TRACE_RECORD> trace(kTraceRecords);
  trace.resize(SerialTraceRead(trace.data(), kTraceRecords));
  EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                          [](const SERIAL_TRACE_RECORD& r) {
                            return std::string(r.Text).rfind("deleting the SERIALCOMM", 0) == 0;
                          }),
            0);
}

}  // namespace
}  // namespace vx::driver::test
