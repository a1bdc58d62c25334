// The chip: attach and detach, request logging and fault injection, the data endpoints, the
// standard requests and the descriptors.
#include "hardware/chip.h"

#include <algorithm>

#include "control_reply.h"
#include "hardware/requests.h"
#include "machine/machine.h"

namespace vx::hardware {
namespace {

using namespace requests;

constexpr machine::Ticks kFrozenStatePeriod = machine::Milliseconds(16);

// Looks up the packet size of the bulk IN endpoint in the interface list; a profile that does not
// list the endpoint gets 64.
size_t BulkInPacket(const ChipProfile& p) {
  for (const InterfaceDesc& itf : p.interfaces) {
    for (const EndpointDesc& ep : itf.endpoints) {
      if (ep.address == p.bulk_in_endpoint) return ep.max_packet;
    }
  }
  return 64;
}

// Only the blank preset starts at 0x00. A factory image is written over memory filled with 0xFF.
uint8_t MemoryFill(MemoryPreset preset) { return preset == MemoryPreset::kBlank ? 0x00 : 0xFF; }

// Appends byte by byte (a range insert trips a false bounds warning of the optimiser).
void Append(std::vector<uint8_t>& v, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) v.push_back(b);
}

// Low byte first, the order USB descriptors use: 0x0C17 is appended as 17 0C.
void PutWord(std::vector<uint8_t>& v, uint16_t w) {
  v.push_back(static_cast<uint8_t>(w));
  v.push_back(static_cast<uint8_t>(w >> 8));
}

}  // namespace

// The initialisers read profile_ and not the parameter, which has already been moved from, so
// profile_ has to be initialised ahead of the other members. The memories are filled first, then
// the identity is resolved from their contents, and last the UART is given callbacks that wake the
// endpoints on which the host was last refused.
Chip::Chip(ChipProfile profile)
    : profile_(std::move(profile)),
      uart_(profile_.rx_fifo_size, profile_.tx_fifo_size, BulkInPacket(profile_),
            profile_.rx_latency, log_),
      eeprom_(profile_.eeprom_size, MemoryFill(profile_.memory_preset),
              profile_.eeprom_write_cycle),
      otp_(256, 0xFF, machine::Milliseconds(2), NonVolatileMemory::Programming::kClearOnly),
      hidden_otp_(256, 0xFF, 0),
      external_eeprom_(256, 0xFF, machine::Milliseconds(5)),
      mtp_(1024, 0xFF, 0) {
  if (profile_.memory_preset == MemoryPreset::kFactoryImage) {
    if (profile_.image_kind == ImageKind::kCompact) {
      WriteCompactImage(eeprom_.bytes(), profile_.identity);
    } else if (profile_.image_kind == ImageKind::kDescriptor) {
      WriteDescriptorImage(eeprom_.bytes(), kBankLow, profile_.identity);
    }
  }
  // A word of 0xFFFF means that the profile sets none. The size test makes sure both bytes fit,
  // and writing after the image lets the word win over whatever the image put at 0xFA and 0xFB.
  if (profile_.refinement_word != 0xFFFF && eeprom_.size() > 0xFB) {
    eeprom_.bytes()[0xFA] = static_cast<uint8_t>(profile_.refinement_word);
    eeprom_.bytes()[0xFB] = static_cast<uint8_t>(profile_.refinement_word >> 8);
  }
  // Factory data in the hidden OTP: the chip's name.
  for (size_t i = 0; i < profile_.name.size() && i < 16; ++i) {
    hidden_otp_.bytes()[i] = static_cast<uint8_t>(profile_.name[i]);
  }
  identity_ = ResolveIdentity(eeprom_.bytes(), profile_.image_kind, profile_.identity);
  uart_.SetCallbacks(
      Uart::Callbacks{[this] { SignalReady(profile_.bulk_in_endpoint, bulk_in_waiting_); },
                      [this] {
                        // The OUT endpoint is announced only when a whole packet of the bulk IN
                        // size fits; waking the host for less room could just earn it another NAK.
                        if (bulk_out_waiting_ && uart_.TxFree() >= BulkInPacket(profile_)) {
                          SignalReady(profile_.bulk_out_endpoint, bulk_out_waiting_);
                        }
                      },
                      [this] {
                        // With frozen states configured, the interrupt endpoint is paced by
                        // FrozenStateTick alone, so live UART changes must not wake it.
                        if (profile_.frozen_states.empty())
                          SignalReady(profile_.interrupt_endpoint, interrupt_waiting_);
                      }});
}

Chip::~Chip() {
  // Scheduled callbacks capture this and have to go before the chip does. A detached chip has no
  // machine, and OnDetach has already done this work.
  if (attached()) {
    CancelScheduled();
    uart_.PowerOff();
  }
}

// Time reads as 0 while detached, which lets log records be made without a machine.
machine::Ticks Chip::Now() const { return machine_ != nullptr ? machine_->Now() : 0; }

// Needs an attached chip, since machine_ is used unchecked. The id is known only once
// ScheduleEvent returns, so the callback reaches it through the shared slot and removes it before
// running fire; scheduled_ thus holds only what CancelScheduled still has to cancel.
uint64_t Chip::Schedule(machine::Ticks due, std::function<void()> fire, const char* name) {
  auto slot = std::make_shared<uint64_t>(0);
  const uint64_t id = machine_->ScheduleEvent(
      due,
      [this, slot, fire = std::move(fire)] {
        scheduled_.erase(*slot);
        fire();
      },
      name);
  *slot = id;
  scheduled_.insert(id);
  return id;
}

void Chip::CancelScheduled() {
  for (uint64_t id : scheduled_) machine_->CancelEvent(id);
  scheduled_.clear();
}

// A time already past is raised to the present. The port is tested again when the event fires, and
// unplugging from an event keeps the detach out of the transfer that asked for it.
void Chip::ScheduleUnplug(machine::Ticks when) {
  Schedule(
      std::max(when, Now()),
      [this] {
        Event("detach requested by fault plan");
        if (port_ != nullptr) port_->Unplug();
      },
      "chip unplug");
}

void Chip::Event(std::string text) { log_.events.push_back(EventRecord{Now(), std::move(text)}); }

// In and Out set the waiting flag when they have nothing to give or no room. It is cleared before
// the event is scheduled, so several signals in a row wake the host once, until its next refused
// attempt sets the flag again.
void Chip::SignalReady(uint8_t endpoint, bool& waiting) {
  if (!waiting || port_ == nullptr) return;
  waiting = false;
  // Signalled from an event, never from inside a call of the bus into the model.
  Schedule(
      Now(),
      [this, endpoint] {
        if (port_ != nullptr) port_->EndpointReady(endpoint);
      },
      "chip endpoint ready");
}

// Brings back the volatile state for a new attachment. The memories keep their contents across it;
// only the two EEPROM pointers go back to 0.
void Chip::ResetRegisters() {
  registers_.clear();
  std::fill(std::begin(y_registers_), std::end(y_registers_), 0);
  vx519x_registers_.clear();
  vx519x_gpio_.clear();
  i2c_slave_ = 0xA0;
  i2c_clock_ = 0;
  eeprom_.pointer = 0;
  external_eeprom_.pointer = 0;
  // The default line coding: the rate is little-endian, 0x80 0x25 being 0x2580 = 9600 baud, and
  // the last byte gives 8 data bits.
  const uint8_t coding[7] = {0x80, 0x25, 0, 0, 0, 0, 8};
  std::copy(std::begin(coding), std::end(coding), line_coding_);
  for (AuthStage& st : auth_) st = AuthStage{};
}

// Starts a fresh session: the port and machine are stored first because Now, Event and Schedule
// depend on them. The identity is resolved again, so changes made to the EEPROM since the last
// attachment show up in the descriptors from here on.
void Chip::OnAttach(usb::DevicePort& port) {
  port_ = &port;
  machine_ = &port.machine();
  identity_ = ResolveIdentity(eeprom_.bytes(), profile_.image_kind, profile_.identity);
  ResetRegisters();
  configuration_ = 0;
  remote_wakeup_ = false;
  bulk_in_waiting_ = bulk_out_waiting_ = interrupt_waiting_ = false;
  frozen_due_ = false;
  frozen_ticking_ = false;
  frozen_next_ = 0;
  bulk_out_bytes_ = 0;
  uart_.PowerOn(*machine_);
  for (int n = 0; n < 3; ++n) uart_.SetDcr(n, profile_.dcr_defaults[n]);
  Event("attach");
  // A detach asked for while there was no machine to schedule on becomes an event now. The stored
  // time is cleared so that it applies to this attachment only.
  if (detach_at_) {
    ScheduleUnplug(*detach_at_);
    detach_at_.reset();
  }
  if (!profile_.frozen_states.empty()) StartFrozenStateTicks();
}

// Replay restarts at the first new word. An empty list ends the freeze: the running tick chain
// notices it at its next firing and stops. On a detached chip the ticks start in OnAttach.
void Chip::FreezeState(std::vector<uint16_t> words) {
  profile_.frozen_states = std::move(words);
  frozen_next_ = 0;
  frozen_due_ = false;
  if (attached() && !profile_.frozen_states.empty()) StartFrozenStateTicks();
}

void Chip::StartFrozenStateTicks() {
  // Each tick schedules the next, so a second chain would double the rate; the flag allows one.
  if (frozen_ticking_) return;
  frozen_ticking_ = true;
  Schedule(
      Now() + kFrozenStatePeriod, [this] { FrozenStateTick(); }, "chip frozen state");
}

void Chip::FrozenStateTick() {
  if (profile_.frozen_states.empty()) {
    // Clearing the flag lets a later FreezeState start a new chain.
    frozen_ticking_ = false;
    return;
  }
  // The flag is not a counter: if several periods pass without a read, the host still gets one
  // packet.
  frozen_due_ = true;
  SignalReady(profile_.interrupt_endpoint, interrupt_waiting_);
  Schedule(
      Now() + kFrozenStatePeriod, [this] { FrozenStateTick(); }, "chip frozen state");
}

// The order matters: the event record needs the machine for its time and cancelling needs it too,
// so both pointers are dropped only after that. A second call finds the chip detached and does
// nothing.
void Chip::OnDetach() {
  if (!attached()) return;
  Event("detach");
  CancelScheduled();
  uart_.PowerOff();
  port_ = nullptr;
  machine_ = nullptr;
  configuration_ = 0;
}

// The wake-up at the end calls the port directly instead of SignalReady, because a NAK caused by a
// fault leaves the waiting flag unset and SignalReady would then stay silent.
void Chip::NakEndpointFor(uint8_t endpoint, machine::Ticks duration) {
  EndpointFault fault;
  fault.endpoint = endpoint;
  fault.action = FaultAction::kNak;
  fault.until = Now() + duration;
  faults_.Add(fault);
  if (!attached()) return;
  Schedule(
      fault.until,
      [this, endpoint] {
        if (port_ != nullptr) port_->EndpointReady(endpoint);
      },
      "chip nak ends");
}

void Chip::DetachAt(machine::Ticks when) {
  // Without a machine there is nothing to schedule on, so the time is kept until OnAttach; a later
  // call replaces it.
  if (attached()) {
    ScheduleUnplug(when);
  } else {
    detach_at_ = when;
  }
}

// ---- Control transfers ----

usb::ControlReply Chip::Control(const usb::SetupPacket& setup, std::span<const uint8_t> out_data) {
  // The record is opened before the request runs, so it holds the time and output data as they
  // arrived; the handshake and the data actually returned are added at the end, for refused
  // requests as well.
  ControlRecord record{Now(), setup, std::vector<uint8_t>(out_data.begin(), out_data.end())};
  usb::ControlReply reply;
  const std::optional<ControlFault> fault = faults_.TakeControl(setup);
  if (!attached()) {
    reply.handshake = usb::Handshake::kNoResponse;
  } else if (fault && fault->action == FaultAction::kStall) {
    // Stall, no-response and detach faults replace the request, which then has no effect on the
    // chip. Short-read and delay faults let it run and alter only the reply.
    reply = Stall();
  } else if (fault && fault->action == FaultAction::kNoResponse) {
    reply.handshake = usb::Handshake::kNoResponse;
  } else if (fault && fault->action == FaultAction::kDetach) {
    ScheduleUnplug(Now());
    reply.handshake = usb::Handshake::kNoResponse;
  } else {
    reply = Dispatch(setup, out_data);
    if (fault && fault->action == FaultAction::kShortRead) {
      reply.data.resize(std::min(reply.data.size(), fault->short_length));
    }
    if (fault && fault->action == FaultAction::kDelay) reply.processing += fault->delay;
  }
  // The host never gets more than it asked for: a read of the 18-byte device descriptor with
  // wLength 8 returns its first 8 bytes.
  if (reply.data.size() > setup.wLength) reply.data.resize(setup.wLength);
  record.handshake = reply.handshake;
  record.in_data = reply.data;
  if (fault) record.fault = FaultActionName(fault->action);
  log_.controls.push_back(std::move(record));
  return reply;
}

// Standard and class requests are sorted out by type, whatever the family. Vendor requests must
// address the device itself, and the family then decides which command set interprets them.
usb::ControlReply Chip::Dispatch(const usb::SetupPacket& s, std::span<const uint8_t> out) {
  switch (s.bmRequestType & kTypeMask) {
    case kTypeStandard:
      return Standard(s);
    case kTypeClass:
      return ClassRequest(s, out);
    case kTypeVendor:
      break;
    default:
      return Stall();
  }
  if ((s.bmRequestType & kRecipientMask) != kRecipientDevice) return Stall();
  switch (profile_.family) {
    case Family::kClassic:
      // The register request is tried first, so the additional command set sees only the other
      // request codes.
      if (s.bRequest == kClassicRegister) return Classic(s);
      if (profile_.vx58xx_commands) return Vx58xxRequest(s);
      return Stall();
    case Family::kY:
      return YRequest(s, out);
    case Family::kVx519x:
      return Vx519xRequest(s, out);
  }
  return Stall();
}

// Each case checks direction and recipient as far as it depends on them, and a mismatch stalls
// like an unknown request.
usb::ControlReply Chip::Standard(const usb::SetupPacket& s) {
  const uint8_t recipient = s.bmRequestType & kRecipientMask;
  const bool in = (s.bmRequestType & kDirectionIn) != 0;
  switch (s.bRequest) {
    case kGetDescriptor:
      if (!in || recipient != kRecipientDevice) return Stall();
      switch (s.wValue >> 8) {
        case kDeviceDescriptor:
          return Ack(DeviceDescriptor());
        case kConfigurationDescriptor:
          // There is one configuration, so any index other than 0 stalls.
          return (s.wValue & 0xFF) == 0 ? Ack(ConfigurationDescriptor()) : Stall();
        case kStringDescriptor: {
          std::vector<uint8_t> d = StringDescriptor(static_cast<uint8_t>(s.wValue));
          return d.empty() ? Stall() : Ack(std::move(d));
        }
        default:
          return Stall();
      }
    case kSetAddress:
      return recipient == kRecipientDevice && !in ? Ack() : Stall();
    case kSetConfiguration:
      // Only 0, which takes the chip back to the unconfigured state, and 1, the value announced in
      // the configuration descriptor, are accepted.
      if (in || recipient != kRecipientDevice || s.wValue > 1) return Stall();
      configuration_ = static_cast<uint8_t>(s.wValue);
      return Ack();
    case kGetConfiguration:
      return in ? Ack({configuration_}) : Stall();
    case kGetStatus:
      if (!in) return Stall();
      if (recipient == kRecipientDevice) {
        return Ack({static_cast<uint8_t>(remote_wakeup_ ? kStatusRemoteWakeup : 0), 0});
      }
      return Ack({0, 0});
    case kClearFeature:
    case kSetFeature: {
      if (in) return Stall();
      if (recipient == kRecipientDevice && s.wValue == kFeatureDeviceRemoteWakeup) {
        // Remote wakeup can be switched only on a chip whose configuration descriptor announces
        // it, which keeps the two answers consistent.
        if (!profile_.remote_wakeup_capable) return Stall();
        remote_wakeup_ = s.bRequest == kSetFeature;
        return Ack();
      }
      if (recipient == kRecipientEndpoint && s.wValue == kFeatureEndpointHalt) return Ack();
      return Stall();
    }
    // Every interface has just alternate setting 0, so selecting any other one stalls, and
    // kGetInterface answers 0.
    case kSetInterface:
      return !in && recipient == kRecipientInterface && s.wValue == 0 &&
                     s.wIndex < profile_.interfaces.size()
                 ? Ack()
                 : Stall();
    case kGetInterface:
      return in && recipient == kRecipientInterface && s.wIndex < profile_.interfaces.size()
                 ? Ack({0})
                 : Stall();
    default:
      return Stall();
  }
}

// The vendor and product IDs come from identity_, as resolved from the EEPROM, while the other
// fields come straight from the profile.
std::vector<uint8_t> Chip::DeviceDescriptor() const {
  std::vector<uint8_t> d = {18, kDeviceDescriptor};
  PutWord(d, profile_.bcd_usb);
  d.push_back(profile_.device_class);
  d.push_back(profile_.device_subclass);
  d.push_back(profile_.device_protocol);
  d.push_back(profile_.max_packet0);
  PutWord(d, identity_.vendor_id);
  PutWord(d, identity_.product_id);
  PutWord(d, profile_.bcd_device);
  // String indexes for manufacturer, product and serial, matching the cases in StringDescriptor,
  // then the number of configurations.
  Append(d, {1, 2, 3, 1});
  return d;
}

// Builds the header with a total length of 0, appends the interfaces, each followed by its
// endpoints, and fills in the length last.
std::vector<uint8_t> Chip::ConfigurationDescriptor() const {
  // bmAttributes: bit 7 is always set, bit 5 announces remote wakeup.
  std::vector<uint8_t> d = {
      9,
      kConfigurationDescriptor,
      0,
      0,
      static_cast<uint8_t>(profile_.interfaces.size()),
      1,
      0,
      static_cast<uint8_t>(0x80 | (profile_.remote_wakeup_capable ? 0x20 : 0)),
      profile_.max_power_2ma};
  // The association groups two interfaces starting at number 0 and has to precede them. It takes
  // its class from the first, so such a profile needs a non-empty interface list.
  if (profile_.interface_association) {
    const InterfaceDesc& first = profile_.interfaces.front();
    Append(d, {8, kInterfaceAssociationDescriptor, 0, 2, first.interface_class,
               first.interface_subclass, first.interface_protocol, 0});
  }
  for (size_t i = 0; i < profile_.interfaces.size(); ++i) {
    const InterfaceDesc& itf = profile_.interfaces[i];
    Append(d, {9, kInterfaceDescriptor, static_cast<uint8_t>(i), 0,
               static_cast<uint8_t>(itf.endpoints.size()), itf.interface_class,
               itf.interface_subclass, itf.interface_protocol, 0});
    for (const EndpointDesc& ep : itf.endpoints) {
      Append(d, {7, kEndpointDescriptor, ep.address, ep.attributes});
      PutWord(d, ep.max_packet);
      d.push_back(ep.interval);
    }
  }
  // The total covers everything appended: one interface with three endpoints gives 9 + 9 + 3 * 7 =
  // 39, stored as 0x27 and 0x00.
  d[2] = static_cast<uint8_t>(d.size());
  d[3] = static_cast<uint8_t>(d.size() >> 8);
  return d;
}

// An unknown index yields an empty vector, which Standard turns into a stall. An empty text still
// gives a valid two-byte descriptor.
std::vector<uint8_t> Chip::StringDescriptor(uint8_t index) const {
  if (index == 0) return {4, kStringDescriptor, 0x09, 0x04};  // English (United States)
  const std::u16string* text = nullptr;
  switch (index) {
    case 1:
      text = &identity_.manufacturer;
      break;
    case 2:
      text = &identity_.product;
      break;
    case 3:
      text = &identity_.serial;
      break;
    default:
      return {};
  }
  // The length has to fit in one byte: 126 UTF-16 units give 2 + 252 = 254, while 127 would give
  // 256 and wrap to 0. Longer texts are cut, here and in the loop.
  std::vector<uint8_t> d = {static_cast<uint8_t>(2 + 2 * std::min<size_t>(text->size(), 126)),
                            kStringDescriptor};
  for (size_t i = 0; i < text->size() && i < 126; ++i) PutWord(d, (*text)[i]);
  return d;
}

// ---- Data endpoints ----

// The serial-state notification: request header (wIndex the UART interface, wLength 2), then
// the state word.
std::vector<uint8_t> Chip::InterruptPacket(uint16_t state) const {
  return {kNotificationRequestType,
          kSerialStateNotification,
          0,
          0,
          static_cast<uint8_t>(profile_.uart_interface),
          static_cast<uint8_t>(profile_.uart_interface >> 8),
          2,
          0,
          static_cast<uint8_t>(state),
          static_cast<uint8_t>(state >> 8)};
}

// Answers one IN attempt. The reply starts out as a NAK, so a branch with no data leaves it alone
// and sets its waiting flag, which SignalReady later uses to wake the host. Injected faults are
// looked at first and can answer in place of the endpoint.
usb::InReply Chip::In(uint8_t endpoint, size_t max_bytes) {
  if (!attached()) return usb::InReply{usb::Handshake::kNoResponse, {}};
  usb::InReply reply;
  const std::optional<EndpointFault> fault = faults_.TakeEndpoint(endpoint, Now(), 0, 0);
  if (fault) {
    switch (fault->action) {
      case FaultAction::kNak:
        ++log_.naks;
        return reply;
      case FaultAction::kStall:
        return usb::InReply{usb::Handshake::kStall, {}};
      case FaultAction::kNoResponse:
        return usb::InReply{usb::Handshake::kNoResponse, {}};
      case FaultAction::kDetach:
        ScheduleUnplug(Now());
        return usb::InReply{usb::Handshake::kNoResponse, {}};
      case FaultAction::kShortRead:
        // A short read only lowers the limit; the endpoint is then served as usual.
        max_bytes = std::min(max_bytes, fault->short_length);
        break;
      default:
        break;
    }
  }
  if (endpoint == profile_.interrupt_endpoint) {
    const std::vector<uint16_t>& frozen = profile_.frozen_states;
    if (!frozen.empty() && frozen_due_) {
      // Taking the word uses up the tick, so the next read is refused until FrozenStateTick sets
      // the flag again.
      frozen_due_ = false;
      // The words are sent in order and the last one repeats: a list of 3, 0 is reported as 3, 0,
      // 0 and so on. The index stops at the list size.
      const uint16_t word = frozen[std::min(frozen_next_, frozen.size() - 1)];
      if (frozen_next_ < frozen.size()) ++frozen_next_;
      reply = usb::InReply{usb::Handshake::kAck, InterruptPacket(word)};
    } else if (frozen.empty() && configured() && uart_.NotificationPending()) {
      reply = usb::InReply{usb::Handshake::kAck, InterruptPacket(uart_.TakeNotification())};
    } else {
      interrupt_waiting_ = true;
    }
  } else if (endpoint == profile_.bulk_in_endpoint) {
    if (configured() && uart_.RxReady()) {
      reply = usb::InReply{usb::Handshake::kAck,
                           uart_.Read(std::min(max_bytes, BulkInPacket(profile_)))};
    } else {
      bulk_in_waiting_ = true;
    }
  } else {
    return usb::InReply{usb::Handshake::kStall, {}};
  }
  // Mainly for notifications, which are built at their full ten bytes whatever the host's limit.
  if (reply.data.size() > max_bytes) reply.data.resize(max_bytes);
  // Refused attempts are only counted; recording each would swell the log while the host polls.
  if (reply.handshake == usb::Handshake::kNak) {
    ++log_.naks;
  } else if (log_.capture_traffic) {
    log_.endpoints.push_back(EndpointRecord{Now(), endpoint, reply.handshake, reply.data});
  }
  return reply;
}

usb::Handshake Chip::Out(uint8_t endpoint, std::span<const uint8_t> data) {
  if (!attached()) return usb::Handshake::kNoResponse;
  // The count of bytes accepted so far and the size of this packet are passed along, so a fault
  // can be tied to a position in the output stream.
  const std::optional<EndpointFault> fault =
      faults_.TakeEndpoint(endpoint, Now(), bulk_out_bytes_, data.size());
  if (fault) {
    switch (fault->action) {
      case FaultAction::kNak:
        ++log_.naks;
        return usb::Handshake::kNak;
      case FaultAction::kStall:
        return usb::Handshake::kStall;
      case FaultAction::kNoResponse:
        return usb::Handshake::kNoResponse;
      case FaultAction::kDetach:
        ScheduleUnplug(Now());
        return usb::Handshake::kNoResponse;
      default:
        break;
    }
  }
  if (endpoint != profile_.bulk_out_endpoint) return usb::Handshake::kStall;
  if (!configured() || !uart_.Write(data)) {
    // The packet was not taken, so the host has to send it again; the UART's transmit callback
    // wakes it once there is room.
    bulk_out_waiting_ = true;
    ++log_.naks;
    return usb::Handshake::kNak;
  }
  // Only accepted packets count, so a repeated one is presented to the fault plan at the same
  // position. OnAttach restarts the count.
  bulk_out_bytes_ += data.size();
  if (log_.capture_traffic) {
    log_.endpoints.push_back(EndpointRecord{Now(), endpoint, usb::Handshake::kAck,
                                            std::vector<uint8_t>(data.begin(), data.end())});
  }
  return usb::Handshake::kAck;
}

// A register never written since the last reset reads as 0; looking it up does not create an
// entry.
uint16_t Chip::Register(uint8_t r) const {
  auto it = registers_.find(r);
  return it != registers_.end() ? it->second : 0;
}

// Works like Register, but on the separate map with 16-bit addresses.
uint16_t Chip::Vx519xRegister(uint16_t address) const {
  auto it = vx519x_registers_.find(address);
  return it != vx519x_registers_.end() ? it->second : 0;
}

}  // namespace vx::hardware
