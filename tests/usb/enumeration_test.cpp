// Enumeration: the standard requests a new device receives, what the bus keeps of the answers,
// and devices that cannot be enumerated.
#include <gtest/gtest.h>

#include "test_device.h"

namespace vx::usb::test {
namespace {

using machine::Milliseconds;

// A standard device-to-host request. The high byte of value is the descriptor type and the low
// byte its index, so 0x0302 asks for string 2; index carries the language for strings and is 0
// otherwise.
SetupPacket GetDesc(uint16_t value, uint16_t index, uint16_t length) {
  return SetupPacket{0x80, request::kGetDescriptor, value, index, length};
}

std::vector<SetupPacket> SetupsOf(const TestDevice& d) {
  std::vector<SetupPacket> out;
  for (const auto& s : d.requests) out.push_back(s.setup);
  return out;
}

TEST_F(BusTest, EnumerationSendsTheStandardRequestsInOrderAndKeepsTheAnswers) {
  const Ticks plugged = Now();
  const DeviceHandle h = PlugAndEnumerate(dev);
  ASSERT_NE(h, 0u);
  const uint16_t total = static_cast<uint16_t>(dev.configuration.size());
  // Eight bytes are enough to reach bMaxPacketSize0 at offset 7, which the 18-byte read needs to
  // know. The configuration is read twice, first its 9-byte header for the total length, then that
  // many bytes. String 0 gives the languages before strings 1 to 3 are asked for in 0x0409.
  const std::vector<SetupPacket> expected = {
      GetDesc(0x0100, 0, 8),        {0x00, request::kSetAddress, 1, 0, 0},
      GetDesc(0x0100, 0, 18),       GetDesc(0x0200, 0, 9),
      GetDesc(0x0200, 0, total),    GetDesc(0x0300, 0, 255),
      GetDesc(0x0301, 0x0409, 255), GetDesc(0x0302, 0x0409, 255),
      GetDesc(0x0303, 0x0409, 255), {0x00, request::kSetConfiguration, 1, 0, 0},
  };
  EXPECT_EQ(SetupsOf(dev), expected);

  // Debounce, reset and recovery before the first request, which waits for the frame's SOF.
  const Ticks first =
      plugged + timing::kConnectDebounce + timing::kPortReset + timing::kResetRecovery;
  EXPECT_EQ(dev.requests[0].time, first + timing::kSof);
  // The device gets its recovery time after SET_ADDRESS.
  const auto records = bus.log().For(h, 0x00);
  // The log lines up one to one with the device's requests, which lets the checks below use the
  // same index in both; index 1 is SET_ADDRESS.
  ASSERT_EQ(records.size(), expected.size());
  EXPECT_GE(dev.requests[2].time - records[1]->completed, timing::kSetAddressRecovery);
  // Requests before SET_ADDRESS went to address 0, the rest to the new address.
  EXPECT_EQ(records[0]->address, 0);
  EXPECT_EQ(records[1]->address, 0);
  EXPECT_EQ(records[2]->address, 1);
  for (const auto* r : records) EXPECT_TRUE(r->by_bus);

  const DeviceInfo* info = bus.Info(h);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->descriptor.idVendor, 0x1234);
  EXPECT_EQ(info->descriptor.idProduct, 0x5678);
  EXPECT_EQ(info->descriptor.bMaxPacketSize0, 8);
  EXPECT_EQ(info->descriptor_raw, BuildDeviceDescriptor(dev.descriptor));
  EXPECT_EQ(info->configuration.raw, dev.configuration);
  EXPECT_EQ(info->configuration.bConfigurationValue, 1);
  EXPECT_TRUE(info->configuration.remote_wakeup());
  EXPECT_EQ(info->languages, std::vector<uint16_t>{0x0409});
  EXPECT_EQ(info->manufacturer, u"Test Maker");
  EXPECT_EQ(info->product, u"Test Widget");
  EXPECT_EQ(info->serial_number, u"SN0001");
  EXPECT_EQ(info->address, 1);
  EXPECT_EQ(info->port, 1u);
  EXPECT_EQ(info->arrived, listener.entries.back().time);

  // Configured: the device saw SET_CONFIGURATION and the three endpoints take transfers.
  EXPECT_EQ(dev.configuration_value, 1);
  EXPECT_EQ(bus.ConfigurationValue(h), 1);
  EXPECT_EQ(bus.AlternateSetting(h, 0), 0);
  ASSERT_EQ(bus.Endpoints(h).size(), 3u);
  ASSERT_TRUE(bus.Endpoint(h, kInterruptIn).has_value());
  EXPECT_EQ(bus.Endpoint(h, kInterruptIn)->bInterval, 4);
  EXPECT_EQ(bus.port_state(1), PortState::kConfigured);
  EXPECT_EQ(bus.Devices(), std::vector<DeviceHandle>{h});
}

TEST_F(BusTest, StringsAreSkippedWhenTheDeviceHasNoEnglishOrNoLanguages) {
  struct Case {
    std::vector<uint16_t> languages;
    size_t requests;  // 8 bytes, address, 18, 9, all, languages, SET_CONFIGURATION
  };
  // Both cases drop the three string reads from the usual ten requests. An empty list still costs
  // the request that finds it empty.
  for (const Case& c : {Case{{}, 7}, Case{{0x0407}, 7}}) {
    SCOPED_TRACE(c.languages.size());
    TestDevice d;
    d.languages = c.languages;
    const DeviceHandle h = PlugAndEnumerate(d);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(d.requests.size(), c.requests);
    EXPECT_EQ(bus.Info(h)->languages, c.languages);
    EXPECT_TRUE(bus.Info(h)->product.empty());
    // d lives for one pass of the loop, so it leaves the bus, and the events that follow are run,
    // before it goes out of scope.
    bus.Unplug(bus.Info(h)->port);
    m.RunUntilIdle();
  }
}

TEST_F(BusTest, AStalledStringLeavesItEmptyAndTheDeviceArrives) {
  // Index 2 is the product name. The serial number at index 3 is asked for afterwards, so the
  // checks also show that the sequence goes on past the stall.
  dev.strings.erase(2);
  const DeviceHandle h = PlugAndEnumerate(dev);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(bus.Info(h)->manufacturer, u"Test Maker");
  EXPECT_TRUE(bus.Info(h)->product.empty());
  EXPECT_EQ(bus.Info(h)->serial_number, u"SN0001");
}

TEST_F(BusTest, TwoDevicesGetTheirOwnPortsAndAddresses) {
  TestDevice other;
  const DeviceHandle a = PlugAndEnumerate(dev);
  const DeviceHandle b = PlugAndEnumerate(other);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(bus.Info(a)->port, 1u);
  EXPECT_EQ(bus.Info(b)->port, 2u);
  EXPECT_EQ(bus.Info(a)->address, 1);
  EXPECT_EQ(bus.Info(b)->address, 2);
  EXPECT_EQ(bus.Devices(), (std::vector<DeviceHandle>{a, b}));
}

// Devices that cannot be enumerated: each attempt starts with a port reset; after the last one
// the port is given up and the listener hears of it.
TEST_F(BusTest, ADeviceThatCannotBeEnumeratedIsGivenUpAfterEveryAttempt) {
  struct Case {
    const char* name;
    std::function<void(TestDevice&)> spoil;
    // Requests the device sees before an attempt fails; the loop multiplies it by the number of
    // attempts.
    size_t requests_per_attempt;
  };
  // The counts follow the enumeration order: a bad packet size ends it at request 1, the 18-byte
  // read is request 3, the configuration header request 4 and SET_CONFIGURATION request 10. In the
  // header case the total length is 5, less than the 9 bytes of the header itself, so the full
  // read is not sent.
  const std::vector<Case> cases = {
      {"endpoint zero size 7", [](TestDevice& d) { d.descriptor.bMaxPacketSize0 = 7; }, 1},
      {"short device descriptor",
       [](TestDevice& d) {
         d.override_control = [](const SetupPacket& s) -> std::optional<ControlReply> {
           // Returning nullopt hands the request back to the model's normal answers. The first
           // 8-byte read also has value 0x0100, so the length must be checked for the failure to
           // come at the third request.
           if (s.wValue != 0x0100 || s.wLength != 18) return std::nullopt;
           return ControlReply{Handshake::kAck, {18, 1, 0, 2, 0, 0, 0, 8, 0x34, 0x12}, 0};
         };
       },
       3},
      {"configuration stalls", [](TestDevice& d) { d.configuration.clear(); }, 4},
      {"configuration header too short",
       [](TestDevice& d) { d.configuration = {9, 2, 5, 0, 1, 1, 0, 0x80, 50}; }, 4},
      {"SET_CONFIGURATION stalls",
       [](TestDevice& d) {
         d.override_control = [](const SetupPacket& s) -> std::optional<ControlReply> {
           if (s.bRequest != request::kSetConfiguration) return std::nullopt;
           return ControlReply{Handshake::kStall, {}, 0};
         };
       },
       10},
  };
  PortId port = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDevice d;
    c.spoil(d);
    listener.failed_ports.clear();
    // Arrivals are compared with a baseline; failed_ports is emptied so that it must hold exactly
    // one entry however many attempts were made.
    const size_t arrivals = listener.entries.size();
    port = bus.Plug(d);
    m.RunUntilIdle();
    EXPECT_EQ(listener.entries.size(), arrivals);
    EXPECT_EQ(listener.failed_ports, std::vector<PortId>{port});
    EXPECT_EQ(bus.port_state(port), PortState::kEnumerationFailed);
    EXPECT_EQ(d.requests.size(), c.requests_per_attempt * timing::kEnumerationAttempts);
    EXPECT_EQ(bus.Info(bus.DeviceOnPort(port)), nullptr);
    EXPECT_TRUE(bus.Devices().empty());
    // The port stays occupied until the device is unplugged.
    EXPECT_TRUE(bus.Unplug(port));
    // One detach in total: the resets between attempts do not detach the model.
    EXPECT_EQ(d.detaches, 1);
    m.RunUntilIdle();
  }
}

TEST_F(BusTest, ASilentDeviceTimesOutOnEachAttempt) {
  dev.override_control = [](const SetupPacket&) -> std::optional<ControlReply> {
    return ControlReply{Handshake::kNoResponse, {}, 0};
  };
  const Ticks plugged = Now();
  bus.Plug(dev);
  m.RunUntilIdle();
  ASSERT_EQ(dev.requests.size(), static_cast<size_t>(timing::kEnumerationAttempts));
  ASSERT_EQ(listener.failed_ports.size(), 1u);
  // Each attempt: reset and recovery, then one request that times out.
  const Ticks attempt = timing::kPortReset + timing::kResetRecovery;
  // Debounce is paid once, for the plug; later attempts start straight from a reset.
  Ticks expected = plugged + timing::kConnectDebounce;
  for (int i = 0; i < timing::kEnumerationAttempts; ++i) {
    expected += attempt;
    EXPECT_EQ(dev.requests[i].time, expected + timing::kSof) << i;
    // The timeout runs from the moment the request was due, not from the SOF at which the device
    // saw it, so kSof is not added here.
    expected += timing::kEnumerationRequestTimeout;
  }
  EXPECT_EQ(bus.log().records().back().status, kStatusIoTimeout);
  EXPECT_EQ(bus.log().records().back().completed, expected);
}

TEST_F(BusTest, AnEightByteDefaultPipeCarriesDescriptorsInEightBytePackets) {
  const DeviceHandle h = PlugAndEnumerate(dev);
  ASSERT_NE(h, 0u);
  const auto records = bus.log().For(h, 0x00);
  const TransferRecord& full = *records[2];  // GET_DESCRIPTOR(device, 18)
  ASSERT_EQ(full.setup.wLength, 18);
  std::vector<uint16_t> sizes;
  for (const auto& p : full.packets) {
    if (p.kind == PacketKind::kDataIn) sizes.push_back(p.bytes);
  }
  // 18 bytes at 8 per packet give two full packets and one of 2. Setup and status packets are
  // filtered out above and checked by position below.
  EXPECT_EQ(sizes, (std::vector<uint16_t>{8, 8, 2}));
  EXPECT_EQ(full.packets.front().kind, PacketKind::kSetup);
  EXPECT_EQ(full.packets.back().kind, PacketKind::kStatus);
  EXPECT_EQ(full.data, BuildDeviceDescriptor(dev.descriptor));
}

}  // namespace
}  // namespace vx::usb::test
