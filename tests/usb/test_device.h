// A small configurable device model and fixture for the bus tests: standard descriptors, a
// hook for other control requests, IN FIFOs that NAK while empty, and a record of what the
// device saw and when.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "usb/bus.h"
#include "usb/timing.h"

namespace vx::usb {

inline bool operator==(const SetupPacket& a, const SetupPacket& b) {
  return a.bmRequestType == b.bmRequestType && a.bRequest == b.bRequest && a.wValue == b.wValue &&
         a.wIndex == b.wIndex && a.wLength == b.wLength;
}

inline void PrintTo(const SetupPacket& s, std::ostream* os) {
  char text[64];
  std::snprintf(text, sizeof text, "{%02X %02X %04X %04X %u}", s.bmRequestType, s.bRequest,
                s.wValue, s.wIndex, s.wLength);
  *os << text;
}

}  // namespace vx::usb

namespace vx::usb::test {

using machine::Ticks;

inline constexpr uint8_t kBulkIn = 0x81;
inline constexpr uint8_t kBulkOut = 0x02;
inline constexpr uint8_t kInterruptIn = 0x83;

class TestDevice : public DeviceModel {
 public:
  TestDevice();

  // ---- What the device presents ----
  DeviceDescriptor descriptor;
  std::vector<uint8_t> configuration;
  std::vector<uint16_t> languages{kLanguageEnglishUs};  // empty: string 0 stalls
  std::map<uint8_t, std::u16string> strings;
  // Answers control requests other than the standard ones; nullopt (or no hook): STALL.
  std::function<std::optional<ControlReply>(const SetupPacket&, std::span<const uint8_t>)> vendor;
  // Overrides the answer to requests that match, standard ones included.
  std::function<std::optional<ControlReply>(const SetupPacket&)> override_control;
  // Forced answers per endpoint instead of the FIFO behaviour.
  std::map<uint8_t, Handshake> force;
  // OUT endpoints NAK while this is false for them.
  std::map<uint8_t, bool> out_blocked;

  // ---- What the device saw ----
  struct Seen {
    Ticks time;
    SetupPacket setup;
  };
  std::vector<Seen> requests;
  struct Packet {
    Ticks time;
    uint8_t endpoint;
    std::vector<uint8_t> data;
  };
  std::vector<Packet> out_packets;
  std::vector<std::pair<Ticks, size_t>> in_asks;  // (time, max_bytes) of every IN transaction
  std::vector<uint8_t> in_endpoints;              // the endpoint of each of them
  int attaches = 0;
  int detaches = 0;
  std::vector<std::string> events;  // "attach", "detach" in order
  uint8_t configuration_value = 0;

  // Queues data on an IN endpoint and tells the host it is ready.
  void Feed(uint8_t endpoint, const std::vector<uint8_t>& data);
  void Ready(uint8_t endpoint);
  DevicePort* port() const { return port_; }

  // DeviceModel
  void OnAttach(DevicePort& port) override;
  void OnDetach() override;
  ControlReply Control(const SetupPacket& setup, std::span<const uint8_t> out_data) override;
  InReply In(uint8_t endpoint, size_t max_bytes) override;
  Handshake Out(uint8_t endpoint, std::span<const uint8_t> data) override;

 private:
  ControlReply Standard(const SetupPacket& setup);

  DevicePort* port_ = nullptr;
  std::map<uint8_t, std::deque<uint8_t>> fifo_;
};

// Records arrivals and departures with their virtual time.
class RecordingListener : public ArrivalListener {
 public:
  explicit RecordingListener(machine::Machine& m) : machine_(m) {}
  struct Entry {
    std::string what;
    DeviceHandle device;
    Ticks time;
  };
  std::vector<Entry> entries;
  std::vector<PortId> failed_ports;
  // Optional shared order log (with completions).
  std::vector<std::string>* order = nullptr;

  void OnArrival(DeviceHandle device) override;
  void OnDeparture(DeviceHandle device) override;
  void OnEnumerationFailed(PortId port) override { failed_ports.push_back(port); }
  DeviceHandle last_arrival() const;

 private:
  machine::Machine& machine_;
};

// What a completion reported.
struct Captured {
  bool done = false;
  int calls = 0;
  Status status = kStatusSuccess;
  size_t bytes = 0;
  std::vector<uint8_t> data;
  Ticks time = 0;
};

class BusTest : public testing::Test {
 protected:
  BusTest() : bus(m.Component<Bus>()), listener(m) { bus.SetArrivalListener(&listener); }

  // Plugs the device, runs enumeration and returns the announced handle (0 when none).
  DeviceHandle PlugAndEnumerate(TestDevice& device);
  Completion Capture(Captured& c, std::vector<std::string>* order = nullptr, std::string name = "");
  // Runs the machine to `offset` past the start of the next frame.
  void RunToFrameOffset(Ticks offset);
  Ticks Now() { return m.Now(); }

  machine::Machine m;
  Bus& bus;
  RecordingListener listener;
  TestDevice dev;
};

std::vector<uint8_t> Bytes(size_t n, uint8_t first = 0);

}  // namespace vx::usb::test
