// Enumeration of a newly connected device: port reset, then the standard requests in the order
// a host sends them (device descriptor head, address, device descriptor, configuration header and
// whole configuration, languages, the three strings in 0x0409, SET_CONFIGURATION).
#include <algorithm>

#include "bus_impl.h"

namespace vx::usb {

using detail::Device;
using detail::EnumStep;
using detail::Port;

namespace {

// A string descriptor gives its size in one byte, so 255 asks for the longest possible one without
// first reading its header.
constexpr uint16_t kStringRequestLength = 255;
// Eight bytes reach just far enough to include bMaxPacketSize0 at offset 7, which is needed before
// longer replies can be split into packets correctly.
constexpr uint16_t kDeviceHeadLength = 8;

bool ValidMaxPacketSize0(uint8_t size) {
  return size == 8 || size == 16 || size == 32 || size == 64;
}

// USB words are little-endian: bytes 0x29, 0x01 give 0x0129, or 297. The caller must make sure
// that at + 1 is within the span.
uint16_t Word(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

}  // namespace

// Begins one enumeration attempt. A session that no longer matches the port means the request
// belongs to an earlier connection, so it is dropped.
void Bus::Impl::StartReset(PortId number, uint32_t session) {
  Port* port = FindPort(number);
  if (port == nullptr || port->session != session) return;
  Device* d = FindDevice(port->device);
  if (d == nullptr || !d->connected) return;
  port->state = PortState::kEnumerating;
  ReleaseAddress(*d);
  // Until the device reports its own size, 8 is used because it is the smallest legal control
  // packet size.
  d->control.info.wMaxPacketSize = 8;
  ++d->attempts;
  // The device can disappear during the delay, so the callback keeps its handle and looks it up
  // again instead of holding a pointer.
  At(Now() + timing::kPortReset + timing::kResetRecovery, "usb reset", [this, handle = d->handle] {
    if (Device* dev = FindDevice(handle); dev != nullptr && dev->connected) {
      EnumSend(*dev, EnumStep::kDevice8,
               GetDescriptorRequest(descriptor_type::kDevice, 0, 0, kDeviceHeadLength));
    }
  });
}

// Each step has at most one request outstanding; its completion enters OnEnumReply with the same
// step, which picks the next one. A refused submission gets no reply, so it is treated as a failed
// attempt here.
void Bus::Impl::EnumSend(Device& device, EnumStep step, const SetupPacket& setup) {
  SubmitResult r =
      SubmitControl(device, setup, {}, timing::kEnumerationRequestTimeout, true,
                    [this, handle = device.handle, step](const TransferResult& result) {
                      OnEnumReply(handle, step, result);
                    });
  if (!r.ok()) EnumFailed(device);
}

// Advances the sequence by one step per reply. Replies for a device that is gone or disconnected
// are ignored. Failures restart the whole attempt, except for languages and strings, which are
// optional.
void Bus::Impl::OnEnumReply(DeviceHandle handle, EnumStep step, const TransferResult& r) {
  Device* d = FindDevice(handle);
  if (d == nullptr || !d->connected) return;
  const bool ok = IsSuccess(r.status);
  switch (step) {
    case EnumStep::kDevice8: {
      if (!ok || r.bytes < kDeviceHeadLength || r.data[1] != descriptor_type::kDevice ||
          !ValidMaxPacketSize0(r.data[7])) {
        return EnumFailed(*d);
      }
      d->control.info.wMaxPacketSize = r.data[7];
      d->pending_address = AllocateAddress();
      // Zero means that no address is free; it cannot be assigned because it is the default
      // address of an unconfigured device.
      if (d->pending_address == 0) return EnumFailed(*d);
      return EnumSend(*d, EnumStep::kSetAddress,
                      SetupPacket{0x00, request::kSetAddress, d->pending_address, 0, 0});
    }
    case EnumStep::kSetAddress:
      if (!ok) return EnumFailed(*d);
      // The device answers SET_ADDRESS at its old address and switches afterwards, so the new one
      // is adopted only on success. The recovery delay must pass before the next request uses it.
      d->address = d->pending_address;
      At(Now() + timing::kSetAddressRecovery, "usb address", [this, handle] {
        if (Device* dev = FindDevice(handle); dev != nullptr && dev->connected) {
          EnumSend(*dev, EnumStep::kDevice18,
                   GetDescriptorRequest(descriptor_type::kDevice, 0, 0, kDeviceDescriptorLength));
        }
      });
      return;
    case EnumStep::kDevice18: {
      auto descriptor = ok ? ParseDeviceDescriptor(r.data) : std::nullopt;
      if (!descriptor || !ValidMaxPacketSize0(descriptor->bMaxPacketSize0)) return EnumFailed(*d);
      d->info.descriptor = *descriptor;
      d->info.descriptor_raw.assign(r.data.begin(), r.data.begin() + kDeviceDescriptorLength);
      d->control.info.wMaxPacketSize = descriptor->bMaxPacketSize0;
      return EnumSend(*d, EnumStep::kConfiguration9,
                      GetDescriptorRequest(descriptor_type::kConfiguration, 0, 0, 9));
    }
    case EnumStep::kConfiguration9: {
      // Bytes 2 and 3 hold wTotalLength, the size of the configuration with its interfaces and
      // endpoints. It sizes the next request, so a value below the 9-byte header is rejected.
      if (!ok || r.bytes < 9 || r.data[1] != descriptor_type::kConfiguration ||
          Word(r.data, 2) < 9) {
        return EnumFailed(*d);
      }
      return EnumSend(*d, EnumStep::kConfigurationAll,
                      GetDescriptorRequest(descriptor_type::kConfiguration, 0, 0, Word(r.data, 2)));
    }
    case EnumStep::kConfigurationAll: {
      auto configuration = ok ? ParseConfiguration(r.data) : std::nullopt;
      if (!configuration) return EnumFailed(*d);
      d->info.configuration = std::move(*configuration);
      return EnumSend(*d, EnumStep::kLanguages,
                      GetDescriptorRequest(descriptor_type::kString, 0, 0, kStringRequestLength));
    }
    case EnumStep::kLanguages:
      // A device without strings stalls this request; that is not a failure.
      if (ok) d->info.languages = ParseLanguages(r.data).value_or(std::vector<uint16_t>{});
      return EnumNextString(*d, step);
    case EnumStep::kManufacturer:
    case EnumStep::kProduct:
    case EnumStep::kSerialNumber: {
      // An unreadable string is stored as empty and enumeration continues.
      std::u16string text = ok ? ParseString(r.data).value_or(u"") : u"";
      (step == EnumStep::kManufacturer ? d->info.manufacturer
       : step == EnumStep::kProduct    ? d->info.product
                                       : d->info.serial_number) = std::move(text);
      return EnumNextString(*d, step);
    }
    case EnumStep::kSetConfiguration:
      if (!ok) return EnumFailed(*d);
      return Announce(*d);
  }
}

// Reads the next string the device declares, in language 0x0409, or configures the device when
// none is left.
void Bus::Impl::EnumNextString(Device& device, EnumStep after) {
  const DeviceDescriptor& dd = device.info.descriptor;
  const bool english = std::find(device.info.languages.begin(), device.info.languages.end(),
                                 kLanguageEnglishUs) != device.info.languages.end();
  const std::pair<EnumStep, uint8_t> strings[] = {{EnumStep::kManufacturer, dd.iManufacturer},
                                                  {EnumStep::kProduct, dd.iProduct},
                                                  {EnumStep::kSerialNumber, dd.iSerialNumber}};
  for (const auto& [step, index] : strings) {
    // This relies on EnumStep listing the string steps in request order, after kLanguages. With
    // indexes 1, 0 and 3, the manufacturer is read after kLanguages, the product is skipped, and
    // the serial number follows; the next call then configures the device.
    if (!english || step <= after || index == 0) continue;
    return EnumSend(device, step,
                    GetDescriptorRequest(descriptor_type::kString, index, kLanguageEnglishUs,
                                         kStringRequestLength));
  }
  EnumSend(device, EnumStep::kSetConfiguration,
           SetupPacket{0x00, request::kSetConfiguration,
                       device.info.configuration.bConfigurationValue, 0, 0});
}

// Frees the address and discards partly read information, so a retry starts from nothing. If the
// port now holds another device, its state is left alone.
void Bus::Impl::EnumFailed(Device& device) {
  ReleaseAddress(device);
  Port* port = FindPort(device.port);
  if (port == nullptr || port->device != device.handle) return;
  device.info = DeviceInfo{};
  // StartReset has already counted the current attempt. With a limit of 3, failures 1 and 2 lead
  // to another reset and failure 3 is final.
  if (device.attempts < timing::kEnumerationAttempts) {
    Note("usb enumeration retry", device.handle, device.attempts);
    return StartReset(port->number(), port->session);
  }
  port->state = PortState::kEnumerationFailed;
  Note("usb enumeration failed", device.handle, port->number());
  if (listener != nullptr) listener->OnEnumerationFailed(port->number());
}

void Bus::Impl::Announce(Device& device) {
  Port* port = FindPort(device.port);
  if (port == nullptr || port->device != device.handle) return;
  // The information and port state are completed before OnArrival, so the listener can look up a
  // fully described device.
  device.announced = true;
  device.info.handle = device.handle;
  device.info.port = device.port;
  device.info.address = device.address;
  device.info.arrived = Now();
  port->state = PortState::kConfigured;
  Note("usb arrival", device.handle, device.port);
  if (listener != nullptr) listener->OnArrival(device.handle);
}

// Returns the lowest free address: with 1 and 2 taken, it reserves 3.
uint8_t Bus::Impl::AllocateAddress() {
  for (uint8_t a = 1; a < addresses_.size(); ++a) {
    if (!addresses_.test(a)) {
      addresses_.set(a);
      return a;
    }
  }
  return 0;
}

void Bus::Impl::ReleaseAddress(Device& device) {
  // pending_address stays set after SET_ADDRESS succeeds, so it identifies the reserved bit
  // whether or not the device had adopted the address. Zeroing it makes a second release harmless.
  if (device.pending_address != 0) addresses_.reset(device.pending_address);
  device.pending_address = 0;
  device.address = 0;
}

}  // namespace vx::usb
