// The bus's public face, its ports, and the attach, detach and cycle of devices.
#include "usb/bus.h"

#include <algorithm>

#include "bus_impl.h"

namespace vx::usb {

using detail::Device;
using detail::Pipe;
using detail::Port;

// ---- Port: the model's view of its connection ----

machine::Machine& Port::machine() { return bus_.machine(); }

void Port::EndpointReady(uint8_t endpoint) { bus_.EndpointReady(*this, endpoint); }

// Bus::Impl::Unplug clears model before it calls OnDetach, so a model that calls this again from
// there finds an empty port and is not detached twice.
void Port::Unplug() {
  if (model != nullptr) bus_.Unplug(number_);
}

// ---- Impl: ports and devices ----

Bus::Impl::Impl(machine::Machine& machine) : machine_(machine) {}

Port* Bus::Impl::FindPort(PortId number) const {
  auto it = ports_.find(number);
  return it == ports_.end() ? nullptr : it->second.get();
}

Device* Bus::Impl::FindDevice(DeviceHandle handle) const {
  auto it = devices_.find(handle);
  return it == devices_.end() ? nullptr : it->second.get();
}

// Submissions, aborts and cycles from clients pass this check. They are refused between attach and
// announcement, and again from the moment Disconnect clears connected, even while FindDevice still
// finds the instance.
Device* Bus::Impl::LiveDevice(DeviceHandle handle) const {
  Device* d = FindDevice(handle);
  return d != nullptr && d->connected && d->announced ? d : nullptr;
}

Pipe* Bus::Impl::FindPipe(Device& device, uint8_t endpoint) {
  // Both 0x00 and 0x80 mean the default pipe, which is not in pipes. Other keys keep the direction
  // bit, so 0x01 and 0x81 are separate pipes.
  if ((endpoint & 0x7F) == 0) return &device.control;
  auto it = device.pipes.find(endpoint);
  return it == device.pipes.end() ? nullptr : &it->second;
}

std::vector<DeviceHandle> Bus::Impl::Devices() const {
  std::vector<DeviceHandle> out;
  for (const auto& [number, port] : ports_) {
    if (LiveDevice(port->device) != nullptr) out.push_back(port->device);
  }
  return out;
}

PortId Bus::Impl::FreePort() const {
  PortId n = 1;
  for (const auto& [number, port] : ports_) {
    // Ports come in ascending order, so the first mismatch is a gap: with ports 1 and 3 taken, n
    // is 2 when 3 comes up, and 2 is returned.
    if (number != n) break;
    if (port->model == nullptr) return n;
    ++n;
  }
  return n;
}

void Bus::Impl::Note(const char* what, uint64_t a, uint64_t b) {
  machine_.trace().Record(Now(), machine_.CurrentContext(), machine::TraceKind::kNote, a, b, what);
}

bool Bus::Impl::Plug(DeviceModel& model, PortId number) {
  if (number == 0) return false;
  for (const auto& [n, port] : ports_) {
    if (port->model == &model) return false;  // a model is in one port at a time
  }
  auto& slot = ports_[number];
  // The Port object outlives an unplug and is used again, so its session count runs on and an
  // event from an earlier connection cannot match a later one.
  if (!slot) slot = std::make_unique<Port>(*this, number);
  if (slot->model != nullptr) return false;
  slot->model = &model;
  Connect(*slot);
  return true;
}

// Each connection gets a new Device and handle, also when CyclePort brings the same model back.
// The instance is registered before OnAttach, so a model that calls EndpointReady or Unplug from
// there finds it.
void Bus::Impl::Connect(Port& port) {
  auto device = std::make_unique<Device>();
  device->handle = next_handle_++;
  device->port = port.number();
  // The smallest packet size USB allows on the default pipe, fit for a device whose
  // bMaxPacketSize0 has not been read.
  device->control.info.wMaxPacketSize = 8;
  port.device = device->handle;
  port.state = PortState::kConnecting;
  const uint32_t session = ++port.session;
  Note("usb attach", device->handle, port.number());
  devices_.emplace(device->handle, std::move(device));
  port.model->OnAttach(port);
  if (port.session != session) return;  // the model unplugged itself while attaching
  At(Now() + timing::kConnectDebounce, "usb debounce",
     [this, number = port.number(), session] { StartReset(number, session); });
}

bool Bus::Impl::Unplug(PortId number) {
  Port* port = FindPort(number);
  if (port == nullptr || port->model == nullptr) return false;
  const bool cycling = port->state == PortState::kCycling;
  DeviceModel* model = port->model;
  // The port is emptied before Disconnect calls the model, so OnDetach may plug the model in
  // again. The new session number also turns a waiting cycle event into a no-op.
  port->model = nullptr;
  ++port->session;
  port->state = PortState::kEmpty;
  if (!cycling) Disconnect(*port, *model);  // a cycling port's device is already detached
  return true;
}

// Detaches the port's device now: the model hears of it at once; transfers and the departure
// are delivered from an event at the same virtual time.
void Bus::Impl::Disconnect(Port& port, DeviceModel& model) {
  const DeviceHandle handle = port.device;
  port.device = 0;
  // From here LiveDevice refuses the device and NextStart passes it over, but its transfers stay
  // until the event below. A model may unplug from inside Control, In or Out, while
  // StartTransaction still holds a reference to the transfer.
  if (Device* d = FindDevice(handle)) d->connected = false;
  Note("usb detach", handle, port.number());
  At(Now(), "usb detach", [this, handle] { DeliverDetach(handle); });
  model.OnDetach();
}

void Bus::Impl::DeliverDetach(DeviceHandle handle) {
  Device* d = FindDevice(handle);
  if (d == nullptr) return;
  std::vector<detail::Transfer*> pending(d->control.queue.begin(), d->control.queue.end());
  for (auto& [address, pipe] : d->pipes)
    pending.insert(pending.end(), pipe.queue.begin(), pipe.queue.end());
  // Ids are kept, not pointers, because each Complete runs a client callback that may cancel
  // others of these transfers. Sorting them gives submission order across the pipes, as Enqueue
  // hands out rising ids.
  std::vector<TransferId> ids;
  for (auto* t : pending) ids.push_back(t->id);
  std::sort(ids.begin(), ids.end());
  for (TransferId id : ids) {
    auto it = transfers_.find(id);
    if (it != transfers_.end() && !it->second->finishing)
      Complete(*it->second, kStatusNoSuchDevice);
  }
  ReleaseAddress(*d);
  // A device that was never announced leaves without a departure. Otherwise the listener hears of
  // it after the completions above, and Info still answers for the handle inside OnDeparture.
  if (d->announced) {
    Note("usb departure", handle);
    if (listener != nullptr) listener->OnDeparture(handle);
  }
}

Status Bus::Impl::CyclePort(DeviceHandle handle) {
  Device* d = FindDevice(handle);
  if (d == nullptr || !d->connected) return kStatusNoSuchDevice;
  Port* port = FindPort(d->port);
  const uint32_t session = ++port->session;
  // Set before Disconnect: if the model unplugs from OnDetach, Unplug sees kCycling and does not
  // detach again. The model keeps its place during the off time, so Plug refuses this port while
  // DeviceOnPort returns 0.
  port->state = PortState::kCycling;
  Disconnect(*port, *port->model);
  At(Now() + timing::kCyclePortOff, "usb cycle", [this, number = port->number(), session] {
    Port* p = FindPort(number);
    // An Unplug in the meantime, even one followed by a new Plug, has moved session on, so a later
    // connection is not started twice.
    if (p != nullptr && p->session == session && p->model != nullptr) Connect(*p);
  });
  return kStatusSuccess;
}

void Bus::Impl::EndpointReady(Port& port, uint8_t endpoint) {
  Device* d = FindDevice(port.device);
  if (d == nullptr || !d->connected) return;
  Pipe* pipe = FindPipe(*d, endpoint);
  if (pipe == nullptr) return;
  if (!pipe->parked) {
    // The model may become ready between answering NAK and the end of that transaction's wire
    // time. The latch makes EndTransaction try again instead of parking the pipe with the signal
    // already spent.
    pipe->ready_latched = true;
    return;
  }
  if (pipe->queue.empty() || pipe->queue.front()->silent) return;
  pipe->parked = false;
  pipe->eligible_at = pipe->periodic() ? NextPollSlot(*pipe, Now()) : Now();
  Kick();
}

// ---- Bus ----

Bus::Bus(machine::Machine& machine) : impl_(std::make_unique<Impl>(machine)) {}
// Defined where Impl is complete, as unique_ptr needs. Transfers still pending are dropped without
// their completions being called, and events already scheduled do nothing once alive_ is gone.
Bus::~Bus() = default;

machine::Machine& Bus::machine() { return impl_->machine(); }

PortId Bus::Plug(DeviceModel& model) {
  const PortId n = impl_->FreePort();
  return impl_->Plug(model, n) ? n : 0;
}

bool Bus::Plug(DeviceModel& model, PortId port) { return impl_->Plug(model, port); }

bool Bus::Unplug(PortId port) { return impl_->Unplug(port); }

PortState Bus::port_state(PortId port) const {
  const Port* p = impl_->FindPort(port);
  return p == nullptr ? PortState::kEmpty : p->state;
}

DeviceHandle Bus::DeviceOnPort(PortId port) const {
  const Port* p = impl_->FindPort(port);
  return p == nullptr ? 0 : p->device;
}

void Bus::SetArrivalListener(ArrivalListener* listener) { impl_->listener = listener; }

std::vector<DeviceHandle> Bus::Devices() const { return impl_->Devices(); }

const DeviceInfo* Bus::Info(DeviceHandle device) const {
  const Device* d = impl_->FindDevice(device);
  return d != nullptr && d->announced ? &d->info : nullptr;
}

bool Bus::IsConnected(DeviceHandle device) const { return impl_->LiveDevice(device) != nullptr; }

Status Bus::CyclePort(DeviceHandle device) {
  return impl_->LiveDevice(device) == nullptr ? kStatusNoSuchDevice : impl_->CyclePort(device);
}

uint8_t Bus::ConfigurationValue(DeviceHandle device) const {
  const Device* d = impl_->FindDevice(device);
  return d == nullptr ? 0 : d->configuration_value;
}

std::optional<uint8_t> Bus::AlternateSetting(DeviceHandle device, uint8_t interface) const {
  const Device* d = impl_->FindDevice(device);
  if (d == nullptr) return std::nullopt;
  auto it = d->alternate.find(interface);
  if (it == d->alternate.end()) return std::nullopt;
  return it->second;
}

std::vector<EndpointInfo> Bus::Endpoints(DeviceHandle device) const {
  std::vector<EndpointInfo> out;
  if (const Device* d = impl_->FindDevice(device)) {
    for (const auto& [address, pipe] : d->pipes) out.push_back(pipe.info);
  }
  return out;
}

std::optional<EndpointInfo> Bus::Endpoint(DeviceHandle device, uint8_t address) const {
  Device* d = impl_->FindDevice(device);
  if (d == nullptr || (address & 0x7F) == 0) return std::nullopt;
  const Pipe* p = impl_->FindPipe(*d, address);
  if (p == nullptr) return std::nullopt;
  return p->info;
}

bool Bus::IsHalted(DeviceHandle device, uint8_t endpoint) const {
  Device* d = impl_->FindDevice(device);
  const Pipe* p = d == nullptr ? nullptr : impl_->FindPipe(*d, endpoint);
  return p != nullptr && p->halted;
}

SubmitResult Bus::SubmitControl(DeviceHandle device, const SetupPacket& setup,
                                std::span<const uint8_t> out_data, TransferOptions options,
                                Completion completion) {
  Device* d = impl_->LiveDevice(device);
  if (d == nullptr) return {kStatusNoSuchDevice, 0};
  const bool in = (setup.bmRequestType & kRequestDirectionIn) != 0;
  // The bus hands out addresses itself, so a client's SET_ADDRESS is refused. The mask drops the
  // direction bit and leaves standard requests to the device.
  const bool set_address =
      (setup.bmRequestType & 0x7F) == 0 && setup.bRequest == request::kSetAddress;
  // An OUT request must bring exactly wLength bytes: 3 bytes with a wLength of 4 are refused. A
  // timeout of 0 is allowed and means none.
  if (options.timeout < 0 || set_address || (in && !out_data.empty()) ||
      (!in && out_data.size() != setup.wLength)) {
    return {kStatusInvalidParameter, 0};
  }
  return impl_->SubmitControl(*d, setup, out_data, options.timeout, false, std::move(completion));
}

SubmitResult Bus::SubmitRead(DeviceHandle device, uint8_t endpoint, size_t length,
                             TransferOptions options, Completion completion) {
  Device* d = impl_->LiveDevice(device);
  if (d == nullptr) return {kStatusNoSuchDevice, 0};
  Pipe* p = (endpoint & kEndpointDirectionIn) == 0 || (endpoint & 0x7F) == 0
                ? nullptr
                : impl_->FindPipe(*d, endpoint);
  if (p == nullptr || options.timeout < 0 || length == 0 || length > timing::kMaxTransferLength) {
    return {kStatusInvalidParameter, 0};
  }
  return impl_->SubmitData(*d, *p, length, {}, options.timeout, std::move(completion));
}

SubmitResult Bus::SubmitWrite(DeviceHandle device, uint8_t endpoint, std::span<const uint8_t> data,
                              TransferOptions options, Completion completion) {
  Device* d = impl_->LiveDevice(device);
  if (d == nullptr) return {kStatusNoSuchDevice, 0};
  Pipe* p = (endpoint & kEndpointDirectionIn) != 0 || endpoint == 0 ? nullptr
                                                                    : impl_->FindPipe(*d, endpoint);
  // Empty data is accepted, unlike a read of length 0, and goes out as one zero-length packet.
  if (p == nullptr || options.timeout < 0 || data.size() > timing::kMaxTransferLength) {
    return {kStatusInvalidParameter, 0};
  }
  return impl_->SubmitData(*d, *p, data.size(), data, options.timeout, std::move(completion));
}

bool Bus::Cancel(TransferId transfer) { return impl_->Cancel(transfer); }

size_t Bus::AbortEndpoint(DeviceHandle device, uint8_t endpoint) {
  Device* d = impl_->LiveDevice(device);
  Pipe* p = d == nullptr ? nullptr : impl_->FindPipe(*d, endpoint);
  return p == nullptr ? 0 : impl_->Abort(*p, kStatusCancelled);
}

SubmitResult Bus::ResetPipe(DeviceHandle device, uint8_t endpoint, Completion completion) {
  Device* d = impl_->LiveDevice(device);
  if (d == nullptr) return {kStatusNoSuchDevice, 0};
  Pipe* p = (endpoint & 0x7F) == 0 ? nullptr : impl_->FindPipe(*d, endpoint);
  if (p == nullptr) return {kStatusInvalidParameter, 0};
  // Aborted transfers leave the queue at once, though their completions come from later events, so
  // clearing the halt cannot set them moving again. The request below then clears the halt on the
  // device's side, with the endpoint address in wIndex.
  impl_->Abort(*p, kStatusCancelled);
  p->halted = false;
  p->parked = false;
  const SetupPacket clear{0x02, request::kClearFeature, kFeatureEndpointHalt, endpoint, 0};
  return impl_->SubmitControl(*d, clear, {}, 0, true, std::move(completion));
}

TransferLog& Bus::log() { return impl_->log; }
const TransferLog& Bus::log() const { return impl_->log; }
std::vector<TransferRecord> Bus::Pending() const { return impl_->Pending(); }

}  // namespace vx::usb
