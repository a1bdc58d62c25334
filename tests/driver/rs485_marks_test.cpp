// The start-up defaults that configuration memory selects: the maker's signature keeps the default
// DCR values from being sent, and the RS-485 marks next to it decide what the handshake registers
// are set to afterwards.
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "chip/chip.h"
#include "chip_port.h"

namespace vx::driver::test {
namespace {

using Writes = std::vector<std::pair<int, int>>;  // DCR writes (register, value), in order

// A word (or with size 1, a byte) of configuration memory, stored low byte first.
struct Stored {
  size_t address;
  uint16_t value;
  size_t size = 2;
};

struct MarkCase {
  const char* name;
  std::function<hardware::ChipProfile()> profile;
  std::vector<Stored> memory;  // stored before plug-in
  int chip_type;
  Writes at_start;  // what start-up sent
  Writes cts_off;   // what switching the CTS handshake off sends afterwards
};

hardware::ChipProfile Erased(hardware::ChipProfile profile) {
  profile.memory_preset = hardware::MemoryPreset::kErased;
  return profile;
}

void Store(hardware::Chip& chip, const Stored& stored) {
  for (size_t i = 0; i < stored.size; ++i) {
    chip.eeprom().bytes()[stored.address + i] = static_cast<uint8_t>(stored.value >> (8 * i));
  }
}

constexpr uint16_t kSignature = 0x5E2A;
const Writes kSetA = {{0, 0x01}, {1, 0x00}, {2, 0x44}};
const Writes kSetB = {{0, 0x01}, {1, 0x00}, {2, 0x24}};
const Writes kPlainCtsOff = {{0, 0x01}};
const Writes kOldRs485 = {{1, 0x08}, {0, 0x31}};
const Writes kNewRs485 = {{1, 0x00}, {0, 0x31}};

void PrintTo(const MarkCase& c, std::ostream* os) { *os << c.name; }

class Rs485Marks : public ::testing::TestWithParam<MarkCase> {};

TEST_P(Rs485Marks, SelectTheDcrValuesTheChipReceives) {
  const MarkCase& c = GetParam();
  ChipPort s(c.profile(), [&](hardware::Chip& chip) {
    for (const Stored& stored : c.memory) Store(chip, stored);
  });
  ASSERT_NE(s.port, nullptr);
  ASSERT_EQ(s.port->DriverType, c.chip_type);
  EXPECT_EQ(s.StartUpDcrWrites(), c.at_start);
  EXPECT_EQ(SerialUSB_SetHWCTS(s.port, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(s.DcrWrites(), c.cts_off);
}

using hardware::profiles::LN;
using hardware::profiles::QN;
using hardware::profiles::QR;

INSTANTIATE_TEST_SUITE_P(
    Memory, Rs485Marks,
    ::testing::Values(
        MarkCase{"NoSignatureSendsSetA", [] { return Erased(QR()); }, {}, 4, kSetA, kPlainCtsOff},
        MarkCase{"NoSignatureBelowTypeTwoSendsSetB",
                 [] { return Erased(hardware::profiles::Type1Legacy()); },
                 {},
                 1,
                 kSetB,
                 kPlainCtsOff},
        MarkCase{"SignatureWithoutMarks", QN, {}, 2, {}, kPlainCtsOff},
        MarkCase{"OldMarkAt08", QN, {{0x08, 0x0801}}, 2, {}, kOldRs485},
        MarkCase{"NewMarkAt08", QN, {{0x08, 0x0831}}, 2, {}, kNewRs485},
        MarkCase{"OtherWordAt08IsNoMark", QN, {{0x08, 0x3108}}, 2, {}, kPlainCtsOff},
        MarkCase{"MarkWithoutSignatureIsIgnored",
                 [] { return Erased(QN()); },
                 {{0x08, 0x0831}},
                 2,
                 kSetA,
                 kPlainCtsOff},
        MarkCase{
            "OldMarkAt68OnTypeFour", QR, {{0x60, kSignature}, {0x68, 0x0801}}, 4, {}, kOldRs485},
        MarkCase{"NewMarkAt68WithoutLowSignature",
                 [] { return Erased(QR()); },
                 {{0x60, kSignature}, {0x68, 0x0831}},
                 4,
                 {},
                 kNewRs485},
        MarkCase{"MarkAt68IgnoredOnTypeTwo",
                 QN,
                 {{0x60, kSignature}, {0x68, 0x0831}},
                 2,
                 {},
                 kPlainCtsOff},
        MarkCase{"WiringByteOnTypeSixWritesTheExtendedDcr0",
                 LN,
                 {{0x1C, 0x20, 1}},
                 6,
                 {},
                 {{0, 0x2001}}},
        MarkCase{"WiringByteIgnoredOnTypeFour", QR, {{0x1C, 0x20, 1}}, 4, {}, kPlainCtsOff}),
    [](const ::testing::TestParamInfo<MarkCase>& info) { return std::string(info.param.name); });

// The wiring byte is read only on type 6, where it leaves the XON/XOFF switch to the wiring.
TEST(Rs485Wiring, XonXoffReachesTheChipUnlessTypeSixIsWiredForRs485) {
  struct {
    hardware::ChipProfile profile;
    bool sent;
  } cases[] = {{hardware::profiles::LN(), false}, {hardware::profiles::QR(), true}};
  for (auto& c : cases) {
    ChipPort s(c.profile, [](hardware::Chip& chip) { Store(chip, {0x1C, 0x20, 1}); });
    ASSERT_NE(s.port, nullptr);
    EXPECT_EQ(SerialUSB_SetXonXoffState(s.port, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(!s.Requests().empty(), c.sent) << c.profile.name;
  }
}

}  // namespace
}  // namespace vx::driver::test
