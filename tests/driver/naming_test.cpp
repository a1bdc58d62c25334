// Device creation and naming: device numbers, the COM link, the SERIALCOMM value, the serial
// count, skipped external naming and clean-ups that run more than once.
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
}

}  // namespace
}  // namespace vx::driver::test
