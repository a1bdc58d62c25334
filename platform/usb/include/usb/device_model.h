// What a USB device model implements to plug into the simulated bus, and what the bus offers it.
// Models see only packets on their endpoints: they know nothing of the host side.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "machine/clock.h"

namespace vx::machine {
class Machine;
}

namespace vx::usb {

struct SetupPacket {
  uint8_t bmRequestType = 0;
  uint8_t bRequest = 0;
  uint16_t wValue = 0;
  uint16_t wIndex = 0;
  uint16_t wLength = 0;
};

// How a device answers one transaction.
enum class Handshake : uint8_t {
  kAck,         // accepted, or data delivered
  kNak,         // not now; the host retries when the device signals the endpoint ready
  kStall,       // refused; the host sees the transfer fail
  kNoResponse,  // silence; the host's time-out, if any, applies
};

struct ControlReply {
  Handshake handshake = Handshake::kAck;
  std::vector<uint8_t> data;      // IN data stage; the host takes at most wLength bytes
  machine::Ticks processing = 0;  // device time spent before the status stage, beyond the bus's
};

struct InReply {
  Handshake handshake = Handshake::kNak;
  std::vector<uint8_t> data;  // at most the size the host asked for
};

class DevicePort;

class DeviceModel {
 public:
  virtual ~DeviceModel() = default;
  // The device is connected to a bus port (plug-in, or the re-attach of a port cycle).
  virtual void OnAttach(DevicePort& port) = 0;
  // The device is disconnected; pending work it scheduled must be dropped.
  virtual void OnDetach() = 0;
  // A control transfer on the default pipe, standard requests (GET_DESCRIPTOR, SET_CONFIGURATION,
  // SET_FEATURE...) included. `out_data` holds the OUT data stage.
  virtual ControlReply Control(const SetupPacket& setup, std::span<const uint8_t> out_data) = 0;
  // One IN transaction on a bulk or interrupt endpoint (address with bit 7 set): at most
  // `max_bytes` (never more than the endpoint's maximum packet size).
  virtual InReply In(uint8_t endpoint, size_t max_bytes) = 0;
  // One OUT transaction on a bulk endpoint: at most one maximum-size packet.
  virtual Handshake Out(uint8_t endpoint, std::span<const uint8_t> data) = 0;
};

// The bus's side of a connection, handed to the model at attach.
class DevicePort {
 public:
  virtual ~DevicePort() = default;
  virtual machine::Machine& machine() = 0;
  // An endpoint that answered NAK may now deliver (IN) or accept (OUT) data.
  virtual void EndpointReady(uint8_t endpoint) = 0;
  // The device leaves the bus now, as if unplugged.
  virtual void Unplug() = 0;
};

}  // namespace vx::usb
