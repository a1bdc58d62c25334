// Chip identification at start-up: every profile comes up as its chip type, the echo test and
// the authentication exchange, and the manufacturer-string check.
#include "chip_protocol/identification.h"

#include "driver_bench.h"

namespace vx::driver::test {
namespace {

class Identification : public ::testing::TestWithParam<int> {};

TEST_P(Identification, ProfileStartsAsItsChipType) {
  const int type = GetParam();
  std::optional<hardware::ChipProfile> profile = hardware::profiles::ForChipType(type);
  ASSERT_TRUE(profile.has_value());
  DriverBench bench;
  bench.Plug(*profile);
  const io::DeviceNode node = bench.LastNode();
  ASSERT_EQ(node.state, io::DeviceNodeState::kStarted) << std::hex << node.status;
  PSERIAL_DEVICE_EXTENSION port = bench.Port(u"\\Device\\VornelixSerial0");
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->DriverType, type);
  EXPECT_FALSE(port->bIsFakeQN);
}

INSTANTIATE_TEST_SUITE_P(AllTypes, Identification,
                         ::testing::Values(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14));

TEST(Identification, EchoTestWritesReadsBackAndClears) {
  DriverBench bench;
  bench.Plug(hardware::profiles::QR());
  std::vector<uint16_t> identity_writes;
  bool read_back = false;
  for (const usb::SetupPacket& s : bench.DriverControlRequests()) {
    if (s.bmRequestType == 0x40 && s.bRequest == 0x01 && s.wValue == 0x0606) {
      identity_writes.push_back(s.wIndex);
    }
    if (s.bmRequestType == 0xC0 && s.bRequest == 0x01 && s.wValue == 0x8686) read_back = true;
  }
  EXPECT_EQ(identity_writes, (std::vector<uint16_t>{chip_protocol::kEchoTestValue, 0}));
  EXPECT_TRUE(read_back);
}

TEST(Identification, ChipWithoutEchoStartsMarkedCounterfeit) {
  DriverBench bench;
  bench.Plug(hardware::profiles::CounterfeitNoEcho());
  ASSERT_EQ(bench.LastNode().state, io::DeviceNodeState::kStarted);
  PSERIAL_DEVICE_EXTENSION port = bench.Port(u"\\Device\\VornelixSerial0");
  ASSERT_NE(port, nullptr);
  EXPECT_TRUE(port->bIsFakeQN);
}

TEST(Identification, ChipFailingAuthenticationDoesNotStart) {
  DriverBench bench;
  bench.Plug(hardware::profiles::CounterfeitFailsAuthentication());
  const io::DeviceNode node = bench.LastNode();
  EXPECT_EQ(node.state, io::DeviceNodeState::kStartFailed);
  EXPECT_EQ(node.status, STATUS_NO_MEMORY);
}

TEST(Identification, ManufacturerStringDifferingInThreeLettersPrintsThreeTimes) {
  DriverBench bench;
  hardware::ChipProfile profile = hardware::profiles::QN();
  profile.identity.manufacturer = u"Vxrnxlix Technology";  // differs at 1 and 4
  profile.identity.manufacturer[7] = u'Y';                 // and at 7
  bench.Plug(profile);
  size_t prints = 0;
  for (const auto& entry : bench.debug().entries()) {
    if (entry.text == "No compatible chip detected.\n") ++prints;
  }
  EXPECT_EQ(prints, 3u);
}

TEST(Identification, R450IsRefinedOnlyByTheIdentityProbe) {
  struct Case {
    bool probe_stalls;
    bool authenticates;
    LONG type;
  };
  for (const Case& c :
       {Case{false, false, DRIVER_TYPE_R450}, Case{true, false, DRIVER_TYPE_VX4810LM},
        Case{false, true, DRIVER_TYPE_VX4810LN}}) {
    hardware::ChipProfile profile = hardware::profiles::R450();
    profile.identity_probe_stalls = c.probe_stalls;
    profile.authenticates = c.authenticates;
    DriverBench bench;
    bench.Plug(profile);
    PSERIAL_DEVICE_EXTENSION port = bench.Port(u"\\Device\\VornelixSerial0");
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->DriverType, c.type) << c.probe_stalls << c.authenticates;
  }
}

TEST(Identification, UartInterfaceFollowsTheEndpointSet) {
  for (const auto& [set, index] : {std::pair{0, 0}, std::pair{2, 2}, std::pair{3, 3}}) {
    DriverBench bench;
    bench.Plug(hardware::profiles::WithUartEndpointSet(hardware::profiles::QR(), set));
    PSERIAL_DEVICE_EXTENSION port = bench.Port(u"\\Device\\VornelixSerial0");
    ASSERT_NE(port, nullptr) << set;
    EXPECT_EQ(port->UART_Interface_wIndex, index) << set;
  }
}

TEST(Identification, FourInterfacesFailTheStart) {
  hardware::ChipProfile profile = hardware::profiles::QR();
  while (profile.interfaces.size() < 4) profile.interfaces.push_back(hardware::InterfaceDesc{});
  DriverBench bench;
  bench.Plug(profile);
  const io::DeviceNode node = bench.LastNode();
  EXPECT_EQ(node.state, io::DeviceNodeState::kStartFailed);
  EXPECT_EQ(node.status, STATUS_INSUFFICIENT_RESOURCES);
}

// The default DCR2 value a chip without the maker's signature receives: set A or set B.
TEST(Identification, DefaultDcrSetFollowsTheType) {
  struct Case {
    hardware::ChipProfile profile;
    uint16_t dcr2;
  };
  auto erased = [](hardware::ChipProfile profile) {
    profile.memory_preset = hardware::MemoryPreset::kErased;
    return profile;
  };
  for (const Case& c : {Case{erased(hardware::profiles::Type0Cdc()), 0x24},
                        Case{erased(hardware::profiles::QR()), 0x44}}) {
    DriverBench bench;
    bench.Plug(c.profile);
    bool sent = false;
    for (const usb::SetupPacket& s : bench.DriverControlRequests()) {
      if (s.bmRequestType == 0x40 && s.bRequest == 0x01 && s.wValue == 0x0002) {
        EXPECT_EQ(s.wIndex, c.dcr2);
        sent = true;
      }
    }
    EXPECT_TRUE(sent) << c.profile.name;
  }
}

}  // namespace
}  // namespace vx::driver::test

namespace vx::driver::test {
namespace {

// The echo test's read-back: a stall proves the chip counterfeit; a time-out proves nothing and
// ends start-up with its status, on every type the echo test runs on.
class EchoReadBack : public ::testing::TestWithParam<int> {
 protected:
  io::DeviceNode PlugWith(hardware::FaultAction action) {
    std::optional<hardware::ChipProfile> profile = hardware::profiles::ForChipType(GetParam());
    EXPECT_TRUE(profile.has_value());
    bench.Plug(*profile, [action](hardware::Chip& chip) {
      chip.faults().Add(hardware::ControlFault{{0xC0, 0x01, 0x8686, std::nullopt}, action});
    });
    return bench.LastNode();
  }
  DriverBench bench;
};

TEST_P(EchoReadBack, ATimeOutEndsStartUpWithoutMarkingTheChip) {
  const io::DeviceNode node = PlugWith(hardware::FaultAction::kNoResponse);
  EXPECT_EQ(node.state, io::DeviceNodeState::kStartFailed);
  EXPECT_EQ(node.status, STATUS_IO_TIMEOUT) << std::hex << node.status;
}

TEST_P(EchoReadBack, AStallMarksTheChipCounterfeit) {
  const io::DeviceNode node = PlugWith(hardware::FaultAction::kStall);
  ASSERT_EQ(node.state, io::DeviceNodeState::kStarted) << std::hex << node.status;
  PSERIAL_DEVICE_EXTENSION port = bench.Port(u"\\Device\\VornelixSerial0");
  ASSERT_NE(port, nullptr);
  EXPECT_TRUE(port->bIsFakeQN);
}

INSTANTIATE_TEST_SUITE_P(EchoTypes, EchoReadBack, ::testing::Values(2, 3, 4, 7, 8, 9, 14));

}  // namespace
}  // namespace vx::driver::test
