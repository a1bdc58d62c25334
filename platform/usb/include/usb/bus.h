// The simulated full-speed USB bus of one machine: the host controller, its root ports and the
// devices attached to them. Obtain it with `machine.Component<usb::Bus>()`.
//
// Device models plug into ports; the bus enumerates them with standard requests and announces
// arrivals and departures to one listener (the PnP manager). The framework layer moves data with
// control, bulk and interrupt transfers. Every completion and notification runs inside the
// machine's scheduler, from a hardware event: callbacks must not block.
//
// All calls must come from the machine (a context, dispatch work or a scheduled event). No call
// ever runs a completion before it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "machine/clock.h"
#include "usb/descriptors.h"
#include "usb/device_model.h"
#include "usb/status.h"
#include "usb/transfer.h"
#include "usb/transfer_log.h"

namespace vx::machine {
class Machine;
}

namespace vx::usb {

// What the bus learned about a device while enumerating it.
struct DeviceInfo {
  DeviceHandle handle = 0;
  PortId port = 0;
  uint8_t address = 0;
  DeviceDescriptor descriptor;
  std::vector<uint8_t> descriptor_raw;  // the 18 bytes as read
  ConfigurationInfo configuration;      // configuration index 0, the one selected
  std::vector<uint16_t> languages;      // string descriptor 0; empty when the device has none
  // Strings in language 0x0409; empty when absent or unreadable.
  std::u16string manufacturer;
  std::u16string product;
  std::u16string serial_number;
  Ticks arrived = 0;  // virtual time of the arrival announcement
};

// Receives arrivals and departures. Calls run inside the scheduler and must not block.
class ArrivalListener {
 public:
  virtual ~ArrivalListener() = default;
  // A device finished enumeration and is configured.
  virtual void OnArrival(DeviceHandle device) = 0;
  // An announced device left (unplug or port cycle); its pending transfers have completed.
  virtual void OnDeparture(DeviceHandle device) = 0;
  // A device on `port` could not be enumerated after every attempt; it stays attached, unknown.
  virtual void OnEnumerationFailed(PortId /*port*/) {}
};

enum class PortState : uint8_t {
  kEmpty,
  kConnecting,  // debounce and reset
  kEnumerating,
  kConfigured,  // enumerated and announced
  kEnumerationFailed,
  kCycling,  // off during a port cycle; the device connects again afterwards
};

class Bus {
 public:
  explicit Bus(machine::Machine& machine);
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  machine::Machine& machine();

  // ---- Ports ----
  // Connects `model` to the lowest free port and returns it (0 when the model is already in a
  // port). The model's OnAttach runs before this returns; enumeration follows after the connect
  // debounce. The model must outlive its attachment: after Unplug returns the bus holds no
  // reference to it.
  PortId Plug(DeviceModel& model);
  // Connects to a given port (numbered from 1); false when the port is taken or 0, or the model
  // is already in a port.
  bool Plug(DeviceModel& model, PortId port);
  // Surprise removal: the model's OnDetach runs before this returns; the device's pending
  // transfers complete with STATUS_NO_SUCH_DEVICE, then the departure is announced. False when
  // nothing is plugged into the port.
  bool Unplug(PortId port);
  PortState port_state(PortId port) const;
  // The device instance on a port (also while it enumerates); 0 when none.
  DeviceHandle DeviceOnPort(PortId port) const;

  // One listener; nullptr removes it. Devices already announced are not announced again.
  void SetArrivalListener(ArrivalListener* listener);

  // ---- Devices ----
  // Connected, announced devices in port order.
  std::vector<DeviceHandle> Devices() const;
  // What enumeration learned; kept after the device leaves. nullptr for an unknown handle.
  const DeviceInfo* Info(DeviceHandle device) const;
  bool IsConnected(DeviceHandle device) const;
  // Detaches the device (as Unplug, but the model stays in the port) and connects it again after
  // timing::kCyclePortOff; it enumerates as a new device instance. STATUS_NO_SUCH_DEVICE when the
  // device is not connected.
  Status CyclePort(DeviceHandle device);

  // The configuration selected (bConfigurationValue; 0 when unconfigured) and an interface's
  // alternate setting, as the last SET_CONFIGURATION and SET_INTERFACE left them.
  uint8_t ConfigurationValue(DeviceHandle device) const;
  std::optional<uint8_t> AlternateSetting(DeviceHandle device, uint8_t interface) const;
  // The endpoints that can take transfers now (active configuration and settings).
  std::vector<EndpointInfo> Endpoints(DeviceHandle device) const;
  std::optional<EndpointInfo> Endpoint(DeviceHandle device, uint8_t address) const;
  // True after a STALL (or babble) halted the endpoint, until ResetPipe.
  bool IsHalted(DeviceHandle device, uint8_t endpoint) const;

  // ---- Transfers ----
  // A control transfer on the default pipe. IN requests (bmRequestType bit 7 set) read up to
  // wLength bytes and take no `out_data`; OUT requests send exactly wLength bytes of `out_data`.
  // SET_CONFIGURATION and SET_INTERFACE reconfigure the pipes when they succeed (transfers
  // pending on pipes that go away complete with STATUS_CANCELLED). SET_ADDRESS belongs to the bus
  // and is refused.
  SubmitResult SubmitControl(DeviceHandle device, const SetupPacket& setup,
                             std::span<const uint8_t> out_data, TransferOptions options,
                             Completion completion);
  // A bulk or interrupt IN transfer of up to `length` bytes: split into maximum-size packets, it
  // ends at a short packet or when `length` bytes arrived.
  SubmitResult SubmitRead(DeviceHandle device, uint8_t endpoint, size_t length,
                          TransferOptions options, Completion completion);
  // A bulk or interrupt OUT transfer; an empty `data` sends one zero-length packet.
  SubmitResult SubmitWrite(DeviceHandle device, uint8_t endpoint, std::span<const uint8_t> data,
                           TransferOptions options, Completion completion);
  // Completes a pending transfer with STATUS_CANCELLED (bytes moved so far are reported).
  // False when the transfer is unknown or already completing.
  bool Cancel(TransferId transfer);
  // Cancels every pending transfer of an endpoint (0x00: the default pipe); returns how many.
  size_t AbortEndpoint(DeviceHandle device, uint8_t endpoint);
  // Aborts the endpoint's transfers, clears its halt and sends CLEAR_FEATURE(ENDPOINT_HALT);
  // the completion reports that request.
  SubmitResult ResetPipe(DeviceHandle device, uint8_t endpoint, Completion completion);

  // ---- Recording ----
  // Completed transfers.
  TransferLog& log();
  const TransferLog& log() const;
  // Transfers submitted and not completed yet, in submission order, recorded as far as they went
  // (status kStatusPending, `completed` -1).
  std::vector<TransferRecord> Pending() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vx::usb
