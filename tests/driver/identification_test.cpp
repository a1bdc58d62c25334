// Chip identification at start-up: every profile comes up as its chip type, the rules that give
// type 4, the echo test and the authentication exchange, the manufacturer-string check, the
// product identity and the Windows 8 check.
#include "chip_protocol/identification.h"

#include <optional>
#include <string>

#include "driver_bench.h"

namespace vx::driver::test {
namespace {

class Identification : public ::testing::TestWithParam<int> {};

// Each number is looked up as a profile, plugged into a fresh bench and read back from the port's
// DriverType, so the profile table and the driver's detection have to agree. The clear bIsFakeQN
// shows that these profiles also pass the checks that would mark a chip.
TEST_P(Identification, ProfileStartsAsItsChipType) {
  const int type = GetParam();
  std::optional<hardware::ChipProfile> profile = hardware::profiles::ForChipType(type);
  // A type without a profile stops the test here, before the optional is dereferenced.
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

// The test reads the driver's control requests after start-up instead of any driver state. Writes
// carry their data in wIndex, so the collected values show what was put into the chip and in what
// order.
TEST(Identification, EchoTestWritesReadsBackAndClears) {
  DriverBench bench;
  bench.Plug(hardware::profiles::QR());
  std::vector<uint16_t> identity_writes;
  bool read_back = false;
  for (const usb::SetupPacket& s : bench.DriverControlRequests()) {
    // 0x40 is a vendor request from host to device and 0xC0 one from device to host.
    if (s.bmRequestType == 0x40 && s.bRequest == 0x01 && s.wValue == 0x0606) {
      identity_writes.push_back(s.wIndex);
    }
    if (s.bmRequestType == 0xC0 && s.bRequest == 0x01 && s.wValue == 0x8686) read_back = true;
  }
  // Comparing the whole vector fixes both count and order: the test value once, then 0. A missing
  // clear, a second round or a reversed order would all fail.
  EXPECT_EQ(identity_writes, (std::vector<uint16_t>{chip_protocol::kEchoTestValue, 0}));
  EXPECT_TRUE(read_back);
}

// A missing echo is not fatal: the device still starts and only the flag on its port tells it from
// a genuine chip. A failed authentication, in the next test, ends the start instead.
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
  // The exact status is part of the expectation, so another failure during start-up does not pass
  // for a failed authentication.
  EXPECT_EQ(node.status, STATUS_NO_MEMORY);
}

// The line is expected once for each differing letter, not once for each chip. A comparison that
// stopped at the first difference would print once and fail here.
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

// All three cases start from the same R450 profile and change only how the chip answers. With
// neither switch set the type stays R450, a stalled probe gives VX4810LM and a successful
// authentication gives VX4810LN. Both switches together are not tried, so nothing here fixes which
// of them would win.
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

// The index the driver keeps for its UART requests must equal the number of the endpoint set: 0, 2
// and 3 are tried, each on a fresh bench.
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
  // The QR profile is padded with default descriptors up to four, so the interface count is what
  // sets it apart from the profile that starts in the other tests.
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
  // The profile is taken by value, so the change stays in this copy. The erased preset is what
  // leaves the chip without a signature and makes the driver fall back to its defaults.
  auto erased = [](hardware::ChipProfile profile) {
    profile.memory_preset = hardware::MemoryPreset::kErased;
    return profile;
  };
  // Type 0 stands for the set with 0x24 and QR for the set with 0x44.
  for (const Case& c : {Case{erased(hardware::profiles::Type0Cdc()), 0x24},
                        Case{erased(hardware::profiles::QR()), 0x44}}) {
    DriverBench bench;
    bench.Plug(c.profile);
    // Without this flag the test would pass when the driver never wrote the register, because the
    // comparison inside the loop would not run at all.
    bool sent = false;
    for (const usb::SetupPacket& s : bench.DriverControlRequests()) {
      // The register number travels in wValue and its value in wIndex. If the driver writes
      // register 2 more than once, every write has to carry the expected value.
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
  // Plugs the chip of the current type with a fault on the echo read-back and returns the
  // resulting node. The fault is added in Plug's callback because start-up is already over when
  // Plug returns.
  io::DeviceNode PlugWith(hardware::FaultAction action) {
    std::optional<hardware::ChipProfile> profile = hardware::profiles::ForChipType(GetParam());
    // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
    // function that returns a node.
    EXPECT_TRUE(profile.has_value());
    bench.Plug(*profile, [action](hardware::Chip& chip) {
      chip.faults().Add(hardware::ControlFault{{0xC0, 0x01, 0x8686, std::nullopt}, action});
    });
    return bench.LastNode();
  }
  // The bench is a member so that the port stays valid for the test body after PlugWith has
  // returned.
  DriverBench bench;
};

TEST_P(EchoReadBack, ATimeOutEndsStartUpWithoutMarkingTheChip) {
  const io::DeviceNode node = PlugWith(hardware::FaultAction::kNoResponse);
  EXPECT_EQ(node.state, io::DeviceNodeState::kStartFailed);
  EXPECT_EQ(node.status, STATUS_IO_TIMEOUT) << std::hex << node.status;
}

// The same request fails as in the time-out test, but here the start has to succeed and the port
// has to carry the mark.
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

namespace vx::driver::test {
namespace {

// Type 4 comes from either rule alone: character 22 of the product string is 'D', or registers
// 0x8C and 0x8D both read non-zero. A chip that meets neither stays type 2.
TEST(Identification, Type4FollowsTheProductStringOrBothIdentificationRegisters) {
  struct Case {
    const char* what;
    hardware::ChipProfile profile;
    LONG type;
  };
  // Both helpers start from QN, which is type 2 by itself, so a result of type 4 can only come
  // from the value they change. Entry 0 of id_registers is register 0x8C and entry 1 is 0x8D.
  auto registers = [](uint8_t r8c, uint8_t r8d) {
    hardware::ChipProfile profile = hardware::profiles::QN();
    profile.id_registers[0] = r8c;
    profile.id_registers[1] = r8d;
    return profile;
  };
  auto product = [](std::u16string text) {
    hardware::ChipProfile profile = hardware::profiles::QN();
    profile.identity.product = std::move(text);
    return profile;
  };
  // Positions count from 0. "USB-Serial Controller" fills 0 to 20, so a 'D' right after it sits at
  // 21 and the string ends before 22; with two spaces between, 22 is a space and the 'D' sits at
  // 23.
  for (const Case& c : {
           Case{"product string only", hardware::profiles::QRByProductString(),
                DRIVER_TYPE_VX4810QR},
           Case{"registers only", hardware::profiles::QRByRegisters(), DRIVER_TYPE_VX4810QR},
           Case{"0x8C only", registers(0x44, 0), DRIVER_TYPE_VX4810QN},
           Case{"0x8D only", registers(0, 0x31), DRIVER_TYPE_VX4810QN},
           Case{"'D' at 21", product(u"USB-Serial ControllerD"), DRIVER_TYPE_VX4810QN},
           Case{"'D' at 23", product(u"USB-Serial Controller  D"), DRIVER_TYPE_VX4810QN},
       }) {
    DriverBench bench;
    bench.Plug(c.profile);
    ASSERT_EQ(bench.LastNode().state, io::DeviceNodeState::kStarted) << c.what;
    PSERIAL_DEVICE_EXTENSION port = bench.Port(u"\\Device\\VornelixSerial0");
    ASSERT_NE(port, nullptr) << c.what;
    EXPECT_EQ(port->DriverType, c.type) << c.what;
    // The bench's own view of the port must report the same type as the device extension.
    EXPECT_EQ(bench.View(0).chip_type, c.type) << c.what;
  }
}

// The product identity is vendor 0x3A71 with product 0x0C17, both: a chip stamped with it is the
// maker's own product, a factory chip or one carrying half of it is not.
TEST(Identification, OnlyTheWholeProductIdentityMarksTheMakersChip) {
  struct Case {
    const char* what;
    std::optional<hardware::FactoryIdentity> stamped;
    BOOLEAN makers;
  };
  // True keeps the vendor and replaces the product, false keeps the product and replaces the
  // vendor, so each result matches in exactly one of the two numbers.
  auto half = [](bool vendor) {
    hardware::FactoryIdentity identity = hardware::profiles::ProductIdentity();
    if (vendor) {
      identity.product_id = 0x4810;
    } else {
      identity.vendor_id = 0x5E2A;
    }
    return identity;
  };
  for (const Case& c :
       {Case{"factory", std::nullopt, FALSE},
        Case{"stamped", hardware::profiles::ProductIdentity(), TRUE},
        Case{"vendor only", half(true), FALSE}, Case{"product only", half(false), FALSE}}) {
    DriverBench bench;
    rig::AdapterSpec spec;
    spec.profile = hardware::profiles::QR();
    spec.stamped_identity = c.stamped;
    spec.peer = rig::LinePeer::kNone;
    hardware::Chip& chip = bench.Plug(std::move(spec));
    // Checks that the stamp reached the chip. Otherwise the two half cases could expect FALSE and
    // get it from a chip that was never stamped.
    if (c.stamped) {
      ASSERT_EQ(chip.identity().vendor_id, c.stamped->vendor_id) << c.what;
      ASSERT_EQ(chip.identity().product_id, c.stamped->product_id) << c.what;
    }
    PSERIAL_DEVICE_EXTENSION port = bench.Port(u"\\Device\\VornelixSerial0");
    ASSERT_NE(port, nullptr) << c.what;
    EXPECT_EQ(port->IsVornelixChip, c.makers) << c.what;
  }
}

// Chips of types 3 and below are phased out from Windows 8 (build 8000) on: the port is refused.
struct Windows8Case {
  int type;
  uint32_t build;
  BOOLEAN phased_out;
};

class Windows8Check : public ::testing::TestWithParam<Windows8Case> {};

// Builds 7999 and 8000 both run as version 6.1, because the minor version changes only at 9200.
// Their different results for type 2 therefore come from the build number alone.
TEST_P(Windows8Check, TypesThreeAndBelowAreRefusedFromBuild8000) {
  const Windows8Case& c = GetParam();
  machine::Settings settings;
  settings.windows_major = 6;
  settings.windows_minor = c.build >= 9200 ? 2 : 1;
  settings.windows_build = c.build;
  DriverBench bench(settings);
  bench.Plug(*hardware::profiles::ForChipType(c.type));
  // A phased-out chip still starts and gets its port. The refusal shows only in QNonWin810 and in
  // the view, which have to agree.
  ASSERT_EQ(bench.LastNode().state, io::DeviceNodeState::kStarted)
      << std::hex << bench.LastNode().status;
  PSERIAL_DEVICE_EXTENSION port = bench.Port(u"\\Device\\VornelixSerial0");
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->DriverType, c.type);
  EXPECT_EQ(port->QNonWin810, c.phased_out);
  EXPECT_EQ(bench.View(0).refused, c.phased_out != FALSE);
}

// 7999 and 8000 bracket the build limit, and types 3 and 4 at build 9200 bracket the type limit.
// The generator gives names such as Type2Build7999; they must be unique, so a type and build pair
// may appear only once.
INSTANTIATE_TEST_SUITE_P(
    Builds, Windows8Check,
    ::testing::Values(Windows8Case{0, 9200, TRUE}, Windows8Case{1, 9200, TRUE},
                      Windows8Case{2, 9200, TRUE}, Windows8Case{2, 8000, TRUE},
                      Windows8Case{2, 7999, FALSE}, Windows8Case{2, 7601, FALSE},
                      Windows8Case{3, 9200, TRUE}, Windows8Case{3, 7601, FALSE},
                      Windows8Case{3, 22000, TRUE}, Windows8Case{4, 22000, FALSE},
                      Windows8Case{4, 9200, FALSE}, Windows8Case{4, 7601, FALSE}),
    [](const ::testing::TestParamInfo<Windows8Case>& info) {
      return "Type" + std::to_string(info.param.type) + "Build" + std::to_string(info.param.build);
    });

// A build number stored as anything but a string is not read as one: the check counts the system
// as older than Windows 8.
TEST(Windows8Check, ABuildNumberOfAnotherTypeCountsAsOlder) {
  constexpr char kVersionKey[] =
      "\\Registry\\Machine\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  // Both values say 22000, a build on which type 2 would be refused if the number were read. A
  // clear flag therefore shows that the value's registry type made the difference.
  for (const bool dword : {true, false}) {
    DriverBench bench;
    if (dword) {
      bench.registry().SetDword(kVersionKey, "CurrentBuildNumber", 22000);
    } else {
      bench.registry().SetMultiString(kVersionKey, "CurrentBuildNumber", {"22000"});
    }
    bench.Plug(*hardware::profiles::ForChipType(2));
    PSERIAL_DEVICE_EXTENSION port = bench.Port(u"\\Device\\VornelixSerial0");
    ASSERT_NE(port, nullptr) << dword;
    EXPECT_EQ(port->DriverType, 2) << dword;
    EXPECT_FALSE(port->QNonWin810) << dword;
  }
}

}  // namespace
}  // namespace vx::driver::test
