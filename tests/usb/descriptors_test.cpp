// Descriptor parsing and building, malformed input included.
#include "usb/descriptors.h"

#include <gtest/gtest.h>

namespace vx::usb {
namespace {

TEST(Descriptors, DeviceDescriptorRoundTripsAndShortOrForeignBytesAreRejected) {
  DeviceDescriptor d;
  d.bcdUSB = 0x0110;
  d.bDeviceClass = 0x02;
  d.bMaxPacketSize0 = 64;
  d.idVendor = 0x3A71;
  d.idProduct = 0x0C17;
  d.bcdDevice = 0x0450;
  d.iManufacturer = 1;
  d.iProduct = 2;
  d.iSerialNumber = 3;
  d.bNumConfigurations = 1;
  const std::vector<uint8_t> bytes = BuildDeviceDescriptor(d);
  ASSERT_EQ(bytes.size(), 18u);
  // Multi-byte fields go out low byte first, so idVendor 0x3A71 becomes 0x71 at offset 8 and 0x3A
  // at offset 9. The round trip alone would not catch a builder and a parser that swapped the
  // bytes in the same way.
  EXPECT_EQ(bytes[8], 0x71);
  EXPECT_EQ(bytes[9], 0x3A);
  auto parsed = ParseDeviceDescriptor(bytes);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->idVendor, 0x3A71);
  EXPECT_EQ(parsed->idProduct, 0x0C17);
  EXPECT_EQ(parsed->bcdDevice, 0x0450);
  EXPECT_EQ(parsed->bMaxPacketSize0, 64);
  EXPECT_EQ(parsed->bDeviceClass, 0x02);
  EXPECT_EQ(parsed->iSerialNumber, 3);

  EXPECT_FALSE(ParseDeviceDescriptor(std::span(bytes).first(17)).has_value());
  std::vector<uint8_t> wrong_type = bytes;
  wrong_type[1] = descriptor_type::kConfiguration;
  EXPECT_FALSE(ParseDeviceDescriptor(wrong_type).has_value());
  std::vector<uint8_t> short_length = bytes;
  // The buffer still holds 18 bytes here; the length the descriptor claims for itself must be
  // checked too.
  short_length[0] = 12;
  EXPECT_FALSE(ParseDeviceDescriptor(short_length).has_value());
}

TEST(Descriptors, ConfigurationGroupsAlternateSettingsAndEndpointsByInterface) {
  // An interface association, type 0x0B, covering two interfaces from 0. It is neither an
  // interface nor an endpoint, so the parser has to step over it by its length byte, yet it stays
  // in raw and in the total length.
  const uint8_t iad[8] = {8, 0x0B, 0, 2, 2, 2, 1, 0};
  // Attributes 0xA0 include bit 5, remote wakeup. Interface 1 comes twice, as settings 0 and 1,
  // and must end up as one entry holding both.
  const std::vector<uint8_t> bytes = ConfigurationBuilder(2, 0xA0, 100)
                                         .Raw(iad)
                                         .Interface(0, 0, 0x02, 0x02, 0x01)
                                         .Endpoint(0x83, EndpointType::kInterrupt, 10, 1)
                                         .Interface(1, 0, 0x0A)
                                         .Endpoint(0x02, EndpointType::kBulk, 64)
                                         .Endpoint(0x81, EndpointType::kBulk, 64)
                                         .Interface(1, 1, 0x0A)
                                         .Endpoint(0x87, EndpointType::kBulk, 32)
                                         .Build();
  auto c = ParseConfiguration(bytes);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->wTotalLength, bytes.size());
  EXPECT_EQ(c->bNumInterfaces, 2);  // interface 1 counted once despite two settings
  EXPECT_EQ(c->bConfigurationValue, 2);
  EXPECT_EQ(c->bMaxPower, 100);
  EXPECT_TRUE(c->remote_wakeup());
  EXPECT_EQ(c->raw, bytes);
  ASSERT_EQ(c->interfaces.size(), 2u);
  EXPECT_EQ(c->interfaces[0].settings[0].bInterfaceClass, 0x02);
  EXPECT_EQ(c->interfaces[0].settings[0].bInterfaceProtocol, 0x01);
  ASSERT_EQ(c->interfaces[0].settings[0].endpoints.size(), 1u);
  EXPECT_EQ(c->interfaces[0].settings[0].endpoints[0].type(), EndpointType::kInterrupt);
  const InterfaceInfo* one = c->Interface(1);
  ASSERT_NE(one, nullptr);
  ASSERT_EQ(one->settings.size(), 2u);
  EXPECT_EQ(one->settings[0].bNumEndpoints, 2);
  EXPECT_EQ(one->settings[0].endpoints[1].bEndpointAddress, 0x81);
  // Direction is bit 7 of the address: set in 0x81, clear in 0x02.
  EXPECT_TRUE(one->settings[0].endpoints[1].is_in());
  EXPECT_FALSE(one->settings[0].endpoints[0].is_in());
  ASSERT_NE(one->Setting(1), nullptr);
  EXPECT_EQ(one->Setting(1)->endpoints[0].max_packet_size(), 32);
  EXPECT_EQ(one->Setting(2), nullptr);
  EXPECT_EQ(c->Interface(3), nullptr);
}

// Malformed sets keep what precedes the damage and never read past the data.
TEST(Descriptors, MalformedConfigurationsAreParsedUpToTheDamage) {
  // Layout the offsets below rely on: header at 0, interface at 9, endpoints at 18 and 25, end at
  // 32. Adding a descriptor here moves them.
  const std::vector<uint8_t> good = ConfigurationBuilder()
                                        .Interface(0, 0, 0xFF)
                                        .Endpoint(0x81, EndpointType::kBulk, 64)
                                        .Endpoint(0x02, EndpointType::kBulk, 64)
                                        .Build();
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    bool parses;
    size_t endpoints;
  };
  // Byte 25 is the second endpoint's length. A 0 there would leave a parser stuck on the spot, and
  // 40 would reach 65 in 32 bytes of data. A cut to 28 leaves three bytes of that endpoint. In
  // these cases the first endpoint survives.
  const std::vector<Case> cases = {
      {"intact", [](std::vector<uint8_t>&) {}, true, 2},
      {"second endpoint length 0", [](std::vector<uint8_t>& b) { b[25] = 0; }, true, 1},
      {"second endpoint runs past the end", [](std::vector<uint8_t>& b) { b[25] = 40; }, true, 1},
      {"cut in the second endpoint", [](std::vector<uint8_t>& b) { b.resize(28); }, true, 1},
      {"total length shorter than the data",
       [](std::vector<uint8_t>& b) {
         // wTotalLength, low byte first: 25 ends the set right after the first endpoint, so the
         // second is ignored although its bytes are present.
         b[2] = 25;
         b[3] = 0;
       },
       true, 1},
      {"endpoint before any interface",
       [](std::vector<uint8_t>& b) {
         b.erase(b.begin() + 9, b.begin() + 18);  // drop the interface
         // The total is brought down to 23 to match, leaving the missing interface as the sole
         // damage. With no interface to hold them, both endpoints are dropped.
         b[2] = static_cast<uint8_t>(b.size());
       },
       true, 0},
      {"header too short", [](std::vector<uint8_t>& b) { b.resize(8); }, false, 0},
      {"not a configuration", [](std::vector<uint8_t>& b) { b[1] = descriptor_type::kDevice; },
       false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<uint8_t> bytes = good;
    k.damage(bytes);
    auto c = ParseConfiguration(bytes);
    ASSERT_EQ(c.has_value(), k.parses);
    if (!c) continue;
    size_t endpoints = 0;
    for (const auto& i : c->interfaces) {
      for (const auto& s : i.settings) endpoints += s.endpoints.size();
    }
    EXPECT_EQ(endpoints, k.endpoints);
  }
}

TEST(Descriptors, StringsAndLanguages) {
  EXPECT_EQ(ParseString(BuildStringDescriptor(u"Caf\u00e9 \u2126")), u"Caf\u00e9 \u2126");
  EXPECT_EQ(ParseString(BuildStringDescriptor(u"")), u"");
  // A descriptor cut by the request length keeps its whole characters.
  std::vector<uint8_t> cut = BuildStringDescriptor(u"ABCDEF");
  // The full descriptor is 2 + 6 * 2 = 14 bytes, and its length byte still says 14 after the cut.
  // Eight bytes hold the header and three characters; seven hold two and a half, and the half is
  // dropped.
  cut.resize(8);
  EXPECT_EQ(ParseString(cut), u"ABC");
  cut.resize(7);
  EXPECT_EQ(ParseString(cut), u"AB");
  // Longer than a descriptor can hold: 126 characters are kept.
  EXPECT_EQ(BuildStringDescriptor(std::u16string(200, u'x')).size(), 254u);
  const std::vector<uint8_t> not_string = {4, descriptor_type::kDevice, 'A', 0};
  EXPECT_FALSE(ParseString(not_string).has_value());
  // One byte has no room for the type, so parsing must stop before reading it.
  const std::vector<uint8_t> too_short = {1};
  EXPECT_FALSE(ParseString(too_short).has_value());
  const uint16_t languages[] = {0x0409, 0x0407};
  EXPECT_EQ(ParseLanguages(BuildLanguageDescriptor(languages)),
            (std::vector<uint16_t>{0x0409, 0x0407}));
}

}  // namespace
}  // namespace vx::usb
