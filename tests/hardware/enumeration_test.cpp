// Every profile enumerates with the descriptors, strings and registers that give its chip type.
#include <gtest/gtest.h>

#include "chip_fixture.h"
#include "host_side.h"

namespace vx::hardware::test {
namespace {

// Checks that a host can recognise each chip profile from its descriptors, strings, registers and
// EEPROM. A table of profiles drives two parameterised tests, one running the host's
// identification rules and one checking the descriptors directly. The remaining tests take up
// single topics: building by type number, endpoint layouts, the type-4 rules, the composite device
// and standard requests. Benches are built afresh for each profile, so no chip state passes from
// one case to the next.
struct ProfileCase {
  const char* name;
  ChipProfile (*make)();
  // The result expected from Identify, which is either a type number or -2 for failed
  // authentication.
  int chip_type;
};

// The table stores pointers to functions without parameters, so the calls to Type1Legacy, one of
// them with an argument, are wrapped.
ChipProfile Type1() { return profiles::Type1Legacy(); }
ChipProfile Type1VendorClass() { return profiles::Type1Legacy(0xFF); }

// Several profiles share a type because they reach it by different rules: QRByRegisters through
// its registers, QRByProductString through its product string.
const ProfileCase kCases[] = {
    {"Type0Cdc", profiles::Type0Cdc, 0},
    {"Type1", Type1, 1},
    {"Type1VendorClass", Type1VendorClass, 1},
    {"QN", profiles::QN, 2},
    {"QP", profiles::QP, 3},
    {"QR", profiles::QR, 4},
    {"QRByRegisters", profiles::QRByRegisters, 4},
    {"QRByProductString", profiles::QRByProductString, 4},
    {"LM", profiles::LM, 5},
    {"LN", profiles::LN, 6},
    {"ZN", profiles::ZN, 7},
    {"ZK", profiles::ZK, 8},
    {"ZM", profiles::ZM, 9},
    {"R450", profiles::R450, 10},
    {"ZP", profiles::ZP, 14},
    {"QPByWord", profiles::QPByWord, 3},
    {"VX51XX", profiles::VX51XX, 4},
    {"VX58XX", profiles::VX58XX, 4},
    {"CounterfeitNoEcho", profiles::CounterfeitNoEcho, 4},
    {"CounterfeitFailsAuthentication", profiles::CounterfeitFailsAuthentication, -2},
};

class EachProfile : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(EachProfile, EnumeratesAsItsChipType) {
  ChipBench b(GetParam().make());
  EXPECT_EQ(Identify(b), GetParam().chip_type);
  // A result of -2 is an outcome and not a type, so there is nothing to compare with the profile's
  // own number.
  if (GetParam().chip_type >= 0) {
    EXPECT_EQ(b.chip.profile().chip_type, GetParam().chip_type);
  }
}

TEST_P(EachProfile, ConfigurationHoldsTheThreeUartPipesAndFactoryIdentity) {
  ChipBench b(GetParam().make());
  const std::vector<uint8_t> device = b.Request(0x80, 0x06, 0x0100, 0, 18).data;
  // Stops here on a short reply, because the lines below index the descriptor without checks.
  ASSERT_EQ(device.size(), 18u);
  EXPECT_EQ(device[8] | device[9] << 8, 0x5E2A);
  EXPECT_EQ(device[10] | device[11] << 8, 0x4810);
  const std::vector<uint8_t> config = b.Request(0x80, 0x06, 0x0200, 0, 512).data;
  ASSERT_GE(config.size(), 9u);
  // Bytes 2 and 3 hold the total length of the whole set, so a reply cut off at the 512 bytes
  // asked for would fail here.
  EXPECT_EQ(config[2] | config[3] << 8, static_cast<int>(config.size()));
  EXPECT_GE(config[4], 1);
  EXPECT_LE(config[4], 3);
  int interrupts = 0, bulk_in = 0, bulk_out = 0;
  // Descriptors lie end to end, each starting with its own length and then its type, so adding the
  // length reaches the next one. The walk relies on lengths above zero. Type 5 is an endpoint.
  for (size_t i = 0; i + 1 < config.size(); i += config[i]) {
    if (config[i + 1] != 5) continue;
    const uint8_t address = config[i + 2], attributes = config[i + 3];
    // Attribute 3 is interrupt and 2 is bulk; address bit 7 means towards the host. An endpoint
    // 0x83 with attribute 2 therefore counts as bulk-in.
    if (attributes == 3 && (address & 0x80)) ++interrupts;
    if (attributes == 2 && (address & 0x80)) ++bulk_in;
    if (attributes == 2 && !(address & 0x80)) ++bulk_out;
  }
  EXPECT_EQ(interrupts, 1);
  EXPECT_EQ(bulk_in, 1);
  EXPECT_EQ(bulk_out, 1);
  // Only the first eight characters are compared, so the rest of the manufacturer string may
  // differ between profiles.
  EXPECT_EQ(StringOf(b.Request(0x80, 0x06, 0x0301, 0x0409, 255)).substr(0, 8), u"Vornelix");
  EXPECT_EQ(b.Request(0x80, 0x06, 0x0304, 0x0409, 255).handshake, usb::Handshake::kStall);
}

INSTANTIATE_TEST_SUITE_P(Profiles, EachProfile, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Enumeration, ForChipTypeBuildsAProfileThatIdentifiesAsThatType) {
  for (int type : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14}) {
    std::optional<ChipProfile> p = profiles::ForChipType(type);
    // Must stop the test on failure, since *p on an empty optional is undefined.
    ASSERT_TRUE(p.has_value()) << type;
    ChipBench b(*p);
    EXPECT_EQ(Identify(b), type);
  }
  // Numbers without a profile, including the gap from 11 to 13, must give an empty optional and
  // not a nearby type.
  for (int type : {-1, 11, 12, 13, 15}) EXPECT_FALSE(profiles::ForChipType(type)) << type;
}

TEST(Enumeration, EndpointSetsGiveTheClassRequestInterface) {
  // Sets 0 and 1 both answer class requests on interface 0, while sets 2 and 3 answer on the
  // interface of their own number.
  const struct {
    int set;
    uint8_t interrupt;
    uint16_t index;
  } cases[] = {{0, 0x81, 0}, {1, 0x84, 0}, {2, 0x87, 2}, {3, 0x8A, 3}};
  for (const auto& c : cases) {
    ChipBench b(profiles::WithUartEndpointSet(profiles::QR(), c.set));
    const std::vector<uint8_t> config = b.Request(0x80, 0x06, 0x0200, 0, 512).data;
    bool found = false;
    for (size_t i = 0; i + 2 < config.size(); i += config[i]) {
      if (config[i + 1] == 5 && config[i + 2] == c.interrupt) found = true;
    }
    EXPECT_TRUE(found) << c.set;
    EXPECT_EQ(b.SetLineCoding(9600).handshake, usb::Handshake::kAck) << c.set;
    // The same 9600 baud coding (0x2580, low byte first) sent to the next interface must stall.
    // This shows that the chip checks the index; SetLineCoding above takes it from the profile and
    // could not show that.
    EXPECT_EQ(b.Request(0x21, 0x20, 0, c.index + 1, 0, {0x80, 0x25, 0, 0, 0, 0, 8}).handshake,
              usb::Handshake::kStall)
        << c.set;
  }
}

// Each type-4 rule alone: character 22 of the product string, registers 0x8C and 0x8D.
TEST(Enumeration, Type4ProfilesPresentTheirRules) {
  // The product string without the suffix has 21 characters, so index 22 does not exist there;
  // with it, index 22 is the D. QR satisfies both rules, the other two one each.
  const struct {
    ChipProfile profile;
    std::u16string product;
    uint16_t id_registers[4];
  } cases[] = {
      {profiles::QR(), u"USB-Serial Controller D", {0x44, 0x31, 0, 0}},
      {profiles::QRByProductString(), u"USB-Serial Controller D", {0, 0, 0, 0}},
      {profiles::QRByRegisters(), u"USB-Serial Controller", {0x44, 0x31, 0, 0}},
  };
  for (const auto& c : cases) {
    ChipBench b(c.profile);
    EXPECT_EQ(StringOf(b.Request(0x80, 0x06, 0x0302, 0x0409, 255)), c.product) << c.profile.name;
    for (uint16_t i = 0; i < 4; ++i) {
      // ReadWord compares 16 bits, so an expected 0x44 also requires the second byte to be zero.
      EXPECT_EQ(b.ReadWord(0x008C + i), c.id_registers[i]) << c.profile.name << i;
    }
  }
}

// Endpoints 0x87 and 0x8A together: a spare interrupt endpoint, then the UART on the set of the
// other address, which names the interface class requests carry.
TEST(Enumeration, EndpointsOfBothHighSetsInTheOrderOfTheName) {
  const struct {
    ChipProfile profile;
    std::vector<uint8_t> endpoints;  // spare, interrupt, bulk-out, bulk-in
    uint16_t index;
  } cases[] = {
      {profiles::Endpoints8AThen87(), {0x8A, 0x87, 0x08, 0x89}, 2},
      {profiles::Endpoints87Then8A(), {0x87, 0x8A, 0x0B, 0x8C}, 3},
  };
  const std::vector<uint8_t> coding = {0x80, 0x25, 0, 0, 0, 0, 8};
  for (const auto& c : cases) {
    ChipBench b(c.profile);
    const std::vector<uint8_t> config = b.Request(0x80, 0x06, 0x0200, 0, 512).data;
    ASSERT_GE(config.size(), 9u);
    EXPECT_EQ(config[4], 1) << c.profile.name;  // one interface
    // Collected in descriptor order, so the comparison below checks the sequence as well as the
    // set of endpoints.
    std::vector<uint8_t> addresses, attributes;
    for (size_t i = 0; i + 3 < config.size(); i += config[i]) {
      if (config[i + 1] != 5) continue;
      addresses.push_back(config[i + 2]);
      attributes.push_back(config[i + 3]);
    }
    EXPECT_EQ(addresses, c.endpoints) << c.profile.name;
    EXPECT_EQ(attributes, (std::vector<uint8_t>{3, 3, 2, 2})) << c.profile.name;
    EXPECT_EQ(b.Request(0x21, 0x20, 0, c.index, 0, coding).handshake, usb::Handshake::kAck);
    // 5 - index swaps 2 and 3, which aims the request at the interface of the spare endpoint's
    // set.
    EXPECT_EQ(b.Request(0x21, 0x20, 0, 5 - c.index, 0, coding).handshake, usb::Handshake::kStall);
    // The spare endpoint is listed in the descriptors but stalls when polled; only the UART's own
    // interrupt endpoint delivers state.
    EXPECT_EQ(b.chip.In(c.endpoints[0], 10).handshake, usb::Handshake::kStall);
    const usb::InReply state = b.chip.In(c.endpoints[1], 10);
    ASSERT_EQ(state.handshake, usb::Handshake::kAck) << c.profile.name;
    ASSERT_EQ(state.data.size(), 10u);
    EXPECT_EQ(state.data[4], c.index);  // the notification names the UART's interface
    const uint8_t byte = 0x55;
    EXPECT_EQ(b.chip.Out(c.endpoints[2], std::span<const uint8_t>(&byte, 1)), usb::Handshake::kAck);
  }
}

TEST(Enumeration, CompositeSiblingCarriesAnInterfaceAssociation) {
  ChipBench b(profiles::VX519X());
  const std::vector<uint8_t> device = b.Request(0x80, 0x06, 0x0100, 0, 18).data;
  // Class 0xEF, subclass 2, protocol 1 is the standard mark of a device that groups its interfaces
  // by association descriptors.
  EXPECT_EQ(device[4], 0xEF);
  EXPECT_EQ(device[5], 0x02);
  EXPECT_EQ(device[6], 0x01);
  const std::vector<uint8_t> config = b.Request(0x80, 0x06, 0x0200, 0, 512).data;
  // The configuration descriptor takes 9 bytes, so index 9 is the next descriptor's length and
  // index 10 its type.
  EXPECT_EQ(config[9 + 1], 0x0B);  // the IAD follows the configuration descriptor
}

TEST(Enumeration, StandardRequestsAnswerAsADeviceDoes) {
  ChipBench b(profiles::QR());
  EXPECT_TRUE(b.chip.configured());
  // Reads back the configuration number that the bench set when it plugged the chip in.
  EXPECT_EQ(b.Request(0x80, 0x08, 0, 0, 1).data, std::vector<uint8_t>{1});
  // String index 0 is the language list: length 4, type 3, then 0x0409 low byte first.
  EXPECT_EQ(b.Request(0x80, 0x06, 0x0300, 0, 255).data, (std::vector<uint8_t>{4, 3, 0x09, 0x04}));
  // A short GET_DESCRIPTOR returns only what was asked for.
  EXPECT_EQ(b.Request(0x80, 0x06, 0x0100, 0, 8).data.size(), 8u);
  // Remote wakeup follows SET_FEATURE / CLEAR_FEATURE and shows in GET_STATUS.
  EXPECT_EQ(b.Request(0x00, 0x03, 1, 0).handshake, usb::Handshake::kAck);
  EXPECT_TRUE(b.chip.remote_wakeup_enabled());
  // Bit 1 of the status word is remote wakeup; bit 0, self-powered, stays clear.
  EXPECT_EQ(b.Request(0x80, 0x00, 0, 0, 2).data, (std::vector<uint8_t>{0x02, 0}));
  EXPECT_EQ(b.Request(0x00, 0x01, 1, 0).handshake, usb::Handshake::kAck);
  EXPECT_FALSE(b.chip.remote_wakeup_enabled());
  // Unknown and malformed standard requests stall.
  EXPECT_EQ(b.Request(0x00, 0x09, 2, 0).handshake, usb::Handshake::kStall);
  // Same request as the accepted one above with selector 2 in place of 1, so the chip must look at
  // the selector.
  EXPECT_EQ(b.Request(0x00, 0x03, 2, 0).handshake, usb::Handshake::kStall);
  EXPECT_EQ(b.Request(0x80, 0x06, 0x0700, 0, 10).handshake, usb::Handshake::kStall);
  // String indexes the chip has no string for (above 3, the OS descriptor index 0xEE) stall.
  EXPECT_EQ(b.Request(0x80, 0x06, 0x0303, 0x0409, 255).handshake, usb::Handshake::kAck);
  EXPECT_EQ(b.Request(0x80, 0x06, 0x0304, 0x0409, 255).handshake, usb::Handshake::kStall);
  EXPECT_EQ(b.Request(0x80, 0x06, 0x03EE, 0x0000, 255).handshake, usb::Handshake::kStall);
  EXPECT_EQ(b.Request(0x00, 0x0C, 0, 0).handshake, usb::Handshake::kStall);
}

}  // namespace
}  // namespace vx::hardware::test
