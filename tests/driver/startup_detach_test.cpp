// A chip that leaves the bus while its port is being created and started: wherever it goes, the
// machine survives, the port is gone with its COM link, SERIALCOMM value and serial count, the
// driver's pool comes back, and the chip starts normally when it is plugged in again.
#include <ostream>
#include <string>

#include "driver_bench.h"
#include "hardware/faults.h"
#include "machine/verifier.h"

namespace vx::driver::test {
namespace {

constexpr char16_t kDeviceName[] = u"\\Device\\VornelixSerial0";

std::u16string ComLink(const io::DeviceNode& node) {
  return u"\\DosDevices\\" + std::u16string(node.port_name.begin(), node.port_name.end());
}

struct Baseline {
  machine::PoolTracker::Usage pool;
};

void ExpectPortGoneCleanly(DriverBench& bench, const hardware::Chip& chip, const Baseline& before) {
  ASSERT_FALSE(bench.machine.Halted());
  EXPECT_FALSE(chip.attached());
  for (const io::DeviceNode& node : bench.Nodes()) {
    EXPECT_NE(node.state, io::DeviceNodeState::kStarted);
    EXPECT_NE(node.state, io::DeviceNodeState::kStartPending);
    EXPECT_TRUE(bench.Resolve(ComLink(node)).empty()) << node.port_name;
  }
  EXPECT_EQ(bench.names().Lookup(kDeviceName), nullptr);
  EXPECT_FALSE(bench.registry().ValueExists(kDeviceMap, "\\Device\\VornelixSerial0"));
  EXPECT_EQ(bench.SerialCount(), 0u);
  const machine::PoolTracker& pool = bench.machine.pool();
  EXPECT_EQ(pool.Outstanding().blocks, before.pool.blocks) << pool.LeakReport();
  EXPECT_EQ(pool.Outstanding(machine::PoolTracker::Tag("COMX")).blocks, 0u);
}

void ExpectStartsWhenPluggedAgain(DriverBench& bench, hardware::Chip& chip) {
  chip.faults().Clear();
  bench.bus().Plug(chip);
  bench.Settle();
  const io::DeviceNode node = bench.LastNode();
  ASSERT_EQ(node.state, io::DeviceNodeState::kStarted) << std::hex << node.status;
  const std::u16string device = bench.Resolve(ComLink(node));
  ASSERT_FALSE(device.empty()) << node.port_name;
  EXPECT_NE(bench.Port(device), nullptr);
  EXPECT_EQ(bench.registry().GetString(kDeviceMap, std::string(device.begin(), device.end())),
            node.port_name);
  EXPECT_EQ(bench.SerialCount(), 1u);
}

struct VanishCase {
  const char* name;
  hardware::RequestPattern request;  // the chip leaves while this request is under way
  uint32_t skip;                     // matching requests answered first
};

void PrintTo(const VanishCase& c, std::ostream* os) { *os << c.name; }

class VanishingDuringRequest : public ::testing::TestWithParam<VanishCase> {};

TEST_P(VanishingDuringRequest, LeavesNothingBehind) {
  const VanishCase& c = GetParam();
  DriverBench bench;
  const Baseline before{bench.machine.pool().Outstanding()};
  hardware::Chip& chip = bench.Plug(hardware::profiles::QR(), [&](hardware::Chip& chip) {
    chip.faults().Add(hardware::ControlFault{c.request, hardware::FaultAction::kDetach, c.skip});
  });
  ASSERT_TRUE(chip.log().HasEvent("detach requested by fault plan"));
  ExpectPortGoneCleanly(bench, chip, before);
  ExpectStartsWhenPluggedAgain(bench, chip);
}

INSTANTIATE_TEST_SUITE_P(
    StartUp, VanishingDuringRequest,
    ::testing::Values(VanishCase{"ConfigurationSelection", {0x00, 0x09, 0x0001, 0x0000}, 1},
                      VanishCase{"ProductString", {0x80, 0x06, 0x0302, 0x0409}, 1},
                      VanishCase{"RemoteWakeupCleared", {0x00, 0x01, 0x0001, 0x0000}, 0},
                      VanishCase{"IdentityProbe", {0xC0, 0x01, 0x9797, 0x0000}, 0},
                      VanishCase{"EchoTest", {0x40, 0x01, 0x0606, 0x00A5}, 0},
                      VanishCase{"RefinementWord", {0x40, 0x01, 0x0404, 0x00FA}, 0},
                      VanishCase{"OptionBytes", {0x40, 0x01, 0x0404, 0x00DE}, 0},
                      VanishCase{"SignatureCheck", {0x40, 0x01, 0x0404, 0x0060}, 0},
                      VanishCase{"DcrRead", {0xC0, 0x01, 0x0081, 0x0000}, 0}),
    [](const ::testing::TestParamInfo<VanishCase>& info) { return std::string(info.param.name); });

// Leaving at any moment from plug-in to after the start (a QR starts about 200 ms after plug-in),
// a request in flight or not.
TEST(VanishingAtAnyMoment, LeavesNothingBehind) {
  for (machine::Ticks after = 0; after <= machine::Milliseconds(250);
       after += machine::Milliseconds(5)) {
    SCOPED_TRACE(testing::Message()
                 << "detached " << after / machine::kTicksPerMillisecond << " ms after plug-in");
    DriverBench bench;
    const Baseline before{bench.machine.pool().Outstanding()};
    const machine::Ticks plugged = bench.machine.Now();
    hardware::Chip& chip = bench.Plug(
        hardware::profiles::QR(), [&](hardware::Chip& chip) { chip.DetachAt(plugged + after); });
    ExpectPortGoneCleanly(bench, chip, before);
    ExpectStartsWhenPluggedAgain(bench, chip);
  }
}

}  // namespace
}  // namespace vx::driver::test
