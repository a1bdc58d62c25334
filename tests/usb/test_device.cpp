/*
 * Plays the device end of the bus for the tests. The DeviceModel calls answer from public fields
 * that a test can change, and they log what was asked with its virtual time. port_ ties the two
 * directions together: it is set between OnAttach and OnDetach, lets Feed and Ready wake the host,
 * and supplies the clock, so In and Out need an attached device. The listener and fixture methods
 * run the machine and collect arrivals and completions.
 */
#include "test_device.h"

namespace vx::usb::test {

TestDevice::TestDevice() {
  descriptor.bcdUSB = 0x0200;
  descriptor.bMaxPacketSize0 = 8;
  descriptor.idVendor = 0x1234;
  descriptor.idProduct = 0x5678;
  descriptor.bcdDevice = 0x0100;
  descriptor.iManufacturer = 1;
  descriptor.iProduct = 2;
  descriptor.iSerialNumber = 3;
  descriptor.bNumConfigurations = 1;
  configuration = ConfigurationBuilder(1, 0xA0, 50)
                      .Interface(0, 0, 0xFF)
                      .Endpoint(kInterruptIn, EndpointType::kInterrupt, 16, 4)
                      .Endpoint(kBulkOut, EndpointType::kBulk, 64)
                      .Endpoint(kBulkIn, EndpointType::kBulk, 64)
                      .Build();
  // The keys match iManufacturer, iProduct and iSerialNumber above. A string index without an
  // entry here stalls.
  strings = {{1, u"Test Maker"}, {2, u"Test Widget"}, {3, u"SN0001"}};
}

void TestDevice::Feed(uint8_t endpoint, const std::vector<uint8_t>& data) {
  auto& q = fifo_[endpoint];
  q.insert(q.end(), data.begin(), data.end());
  // The bytes go in first, so an IN that this signal provokes finds them. Before attachment the
  // data just waits in the FIFO.
  Ready(endpoint);
}

void TestDevice::Ready(uint8_t endpoint) {
  if (port_ != nullptr) port_->EndpointReady(endpoint);
}

void TestDevice::OnAttach(DevicePort& port) {
  port_ = &port;
  ++attaches;
  events.push_back("attach");
}

void TestDevice::OnDetach() {
  port_ = nullptr;
  ++detaches;
  // An unplugged device loses its configuration. FIFO contents, hooks and logs stay as they are
  // for the next attach.
  configuration_value = 0;
  events.push_back("detach");
}

ControlReply TestDevice::Control(const SetupPacket& setup, std::span<const uint8_t> out_data) {
  // Logged before an answer is chosen, so overridden and stalled requests show up too. The time is
  // 0 when no port is attached.
  requests.push_back({port_ != nullptr ? port_->machine().Now() : 0, setup});
  if (override_control) {
    if (auto reply = override_control(setup)) return *reply;
  }
  // Bits 5 and 6 give the request type, 0 being standard: 0x80 goes to Standard, while 0xC0 leaves
  // 0x40 and goes to the vendor hook.
  if ((setup.bmRequestType & 0x60) == 0) return Standard(setup);
  if (vendor) {
    if (auto reply = vendor(setup, out_data)) return *reply;
  }
  return ControlReply{Handshake::kStall, {}, 0};
}

ControlReply TestDevice::Standard(const SetupPacket& setup) {
  ControlReply ack{Handshake::kAck, {}, 0};
  const ControlReply stall{Handshake::kStall, {}, 0};
  switch (setup.bRequest) {
    case request::kGetDescriptor: {
      // A wValue of 0x0302 splits into type 3 and index 2, the product string. Replies carry the
      // whole descriptor, whatever wLength says.
      const uint8_t type = setup.wValue >> 8;
      const uint8_t index = setup.wValue & 0xFF;
      if (type == descriptor_type::kDevice) {
        ack.data = BuildDeviceDescriptor(descriptor);
      } else if (type == descriptor_type::kConfiguration && index == 0) {
        ack.data = configuration;
      } else if (type == descriptor_type::kString && index == 0 && !languages.empty()) {
        ack.data = BuildLanguageDescriptor(languages);
      } else if (type == descriptor_type::kString && strings.count(index) != 0 &&
                 setup.wIndex == kLanguageEnglishUs) {
        ack.data = BuildStringDescriptor(strings[index]);
      } else {
        return stall;
      }
      return ack;
    }
    case request::kSetConfiguration:
      configuration_value = setup.wValue & 0xFF;
      return ack;
    case request::kSetAddress:
    case request::kSetInterface:
    case request::kClearFeature:
    case request::kSetFeature:
      return ack;
    default:
      return stall;
  }
}

InReply TestDevice::In(uint8_t endpoint, size_t max_bytes) {
  // Recorded ahead of the forced and empty cases, so NAKed asks count. Entry i here and entry i of
  // in_endpoints describe the same ask.
  in_asks.emplace_back(port_->machine().Now(), max_bytes);
  in_endpoints.push_back(endpoint);
  if (auto it = force.find(endpoint); it != force.end()) return InReply{it->second, {}};
  auto& q = fifo_[endpoint];
  if (q.empty()) return InReply{Handshake::kNak, {}};
  InReply r{Handshake::kAck, {}};
  // With 100 bytes queued and a limit of 64, successive calls return 64, then 36, then NAK.
  while (!q.empty() && r.data.size() < max_bytes) {
    r.data.push_back(q.front());
    q.pop_front();
  }
  return r;
}

Handshake TestDevice::Out(uint8_t endpoint, std::span<const uint8_t> data) {
  if (auto it = force.find(endpoint); it != force.end()) return it->second;
  // An endpoint without an entry reads as false and accepts data; true makes it NAK. Refused
  // packets are not logged.
  if (out_blocked[endpoint]) return Handshake::kNak;
  out_packets.push_back({port_->machine().Now(), endpoint, {data.begin(), data.end()}});
  return Handshake::kAck;
}

void RecordingListener::OnArrival(DeviceHandle device) {
  entries.push_back({"arrival", device, machine_.Now()});
  if (order != nullptr) order->push_back("arrival");
}

void RecordingListener::OnDeparture(DeviceHandle device) {
  entries.push_back({"departure", device, machine_.Now()});
  if (order != nullptr) order->push_back("departure");
}

DeviceHandle RecordingListener::last_arrival() const {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->what == "arrival") return it->device;
  }
  return 0;
}

DeviceHandle BusTest::PlugAndEnumerate(TestDevice& device) {
  const size_t before = listener.entries.size();
  bus.Plug(device);
  m.RunUntilIdle();
  if (listener.entries.size() == before) return 0;
  return listener.last_arrival();
}

Completion BusTest::Capture(Captured& c, std::vector<std::string>* order, std::string name) {
  // The completion keeps a reference to c and the order pointer, so both must outlive the
  // transfer.
  return [this, &c, order, name](const TransferResult& r) {
    c.done = true;
    ++c.calls;
    c.status = r.status;
    c.bytes = r.bytes;
    c.data.assign(r.data.begin(), r.data.end());
    c.time = m.Now();
    if (order != nullptr) order->push_back(name);
  };
}

void BusTest::RunToFrameOffset(Ticks offset) {
  // The next frame is strictly ahead: if kFrame were 1000, both 2000 and 2300 would give 3000.
  const Ticks next_frame = (m.Now() / timing::kFrame + 1) * timing::kFrame;
  m.RunFor(next_frame + offset - m.Now());
}

std::vector<uint8_t> Bytes(size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

}  // namespace vx::usb::test
