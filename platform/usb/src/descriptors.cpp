// Parsing and building of standard descriptors.
#include "usb/descriptors.h"

#include <algorithm>

namespace vx::usb {
namespace {

// Descriptor words are little-endian: the bytes 0x34, 0x12 read as 0x1234. Nothing is checked
// here, so the caller must know that at + 1 lies inside the span.
uint16_t Word(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

void PutWord(std::vector<uint8_t>& out, uint16_t w) {
  out.push_back(static_cast<uint8_t>(w & 0xFF));
  out.push_back(static_cast<uint8_t>(w >> 8));
}

constexpr size_t kConfigurationHeaderLength = 9;
constexpr size_t kInterfaceLength = 9;
constexpr size_t kEndpointLength = 7;

}  // namespace

const InterfaceSetting* InterfaceInfo::Setting(uint8_t alternate) const {
  for (const auto& s : settings) {
    if (s.bAlternateSetting == alternate) return &s;
  }
  return nullptr;
}

const InterfaceInfo* ConfigurationInfo::Interface(uint8_t number) const {
  for (const auto& i : interfaces) {
    if (i.number == number) return &i;
  }
  return nullptr;
}

std::optional<DeviceDescriptor> ParseDeviceDescriptor(std::span<const uint8_t> b) {
  // Both the bytes received and the length the descriptor claims must reach the full size, so a
  // first read of only 8 bytes gives nullopt. Extra bytes are ignored.
  if (b.size() < kDeviceDescriptorLength || b[0] < kDeviceDescriptorLength ||
      b[1] != descriptor_type::kDevice) {
    return std::nullopt;
  }
  DeviceDescriptor d;
  d.bLength = b[0];
  d.bDescriptorType = b[1];
  d.bcdUSB = Word(b, 2);
  d.bDeviceClass = b[4];
  d.bDeviceSubClass = b[5];
  d.bDeviceProtocol = b[6];
  d.bMaxPacketSize0 = b[7];
  d.idVendor = Word(b, 8);
  d.idProduct = Word(b, 10);
  d.bcdDevice = Word(b, 12);
  d.iManufacturer = b[14];
  d.iProduct = b[15];
  d.iSerialNumber = b[16];
  d.bNumConfigurations = b[17];
  return d;
}

std::optional<ConfigurationInfo> ParseConfiguration(std::span<const uint8_t> b) {
  if (b.size() < kConfigurationHeaderLength || b[0] < kConfigurationHeaderLength ||
      b[1] != descriptor_type::kConfiguration) {
    return std::nullopt;
  }
  ConfigurationInfo c;
  c.raw.assign(b.begin(), b.end());
  c.wTotalLength = Word(b, 2);
  c.bNumInterfaces = b[4];
  c.bConfigurationValue = b[5];
  c.iConfiguration = b[6];
  c.bmAttributes = b[7];
  c.bMaxPower = b[8];

  // The shorter of the two limits the walk: a partial read is parsed as far as it goes, and bytes
  // beyond wTotalLength are left out, though raw keeps them.
  const size_t end = std::min<size_t>(b.size(), c.wTotalLength);
  InterfaceSetting* setting = nullptr;
  for (size_t at = b[0]; at + 2 <= end;) {
    const size_t len = b[at];
    // A length of 0 would hold the loop on one spot for ever, and one that runs past the end would
    // lead reads out of the buffer. Either ends the walk, and what was found before it is kept.
    if (len < 2 || at + len > end) break;
    const uint8_t type = b[at + 1];
    if (type == descriptor_type::kInterface && len >= kInterfaceLength) {
      InterfaceSetting s;
      s.bInterfaceNumber = b[at + 2];
      s.bAlternateSetting = b[at + 3];
      s.bNumEndpoints = b[at + 4];
      s.bInterfaceClass = b[at + 5];
      s.bInterfaceSubClass = b[at + 6];
      s.bInterfaceProtocol = b[at + 7];
      s.iInterface = b[at + 8];
      // Alternate settings of an interface arrive as separate descriptors with the same number.
      // They are gathered under one InterfaceInfo even when they are not adjacent.
      auto it = std::find_if(c.interfaces.begin(), c.interfaces.end(), [&](const InterfaceInfo& i) {
        return i.number == s.bInterfaceNumber;
      });
      if (it == c.interfaces.end()) {
        c.interfaces.push_back(InterfaceInfo{s.bInterfaceNumber, {}});
        it = c.interfaces.end() - 1;
      }
      it->settings.push_back(std::move(s));
      // Endpoints that follow belong to this setting. The pointer stays good because the vectors
      // grow only in this branch, which sets it anew each time. An endpoint ahead of the first
      // interface is dropped.
      setting = &it->settings.back();
    } else if (type == descriptor_type::kEndpoint && len >= kEndpointLength && setting != nullptr) {
      EndpointInfo e;
      e.bEndpointAddress = b[at + 2];
      e.bmAttributes = b[at + 3];
      e.wMaxPacketSize = Word(b, at + 4);
      e.bInterval = b[at + 6];
      setting->endpoints.push_back(e);
    }
    // Stepping by the declared length passes over class-specific and unknown descriptors.
    at += len;
  }
  return c;
}

std::optional<std::u16string> ParseString(std::span<const uint8_t> b) {
  if (b.size() < 2 || b[0] < 2 || b[1] != descriptor_type::kString) return std::nullopt;
  // A descriptor cut short by the request length keeps its whole characters; an odd last byte
  // is dropped.
  const size_t end = std::min<size_t>(b[0], b.size());
  std::u16string text;
  // With bLength 6 but only 5 bytes received, end is 5: offset 2 yields a character, and offset 4
  // stops the loop because 5 < 5 is false.
  for (size_t at = 2; at + 1 < end; at += 2) text.push_back(static_cast<char16_t>(Word(b, at)));
  return text;
}

std::optional<std::vector<uint16_t>> ParseLanguages(std::span<const uint8_t> b) {
  auto text = ParseString(b);
  if (!text) return std::nullopt;
  return std::vector<uint16_t>(text->begin(), text->end());
}

std::vector<uint8_t> BuildDeviceDescriptor(const DeviceDescriptor& d) {
  std::vector<uint8_t> out;
  out.push_back(static_cast<uint8_t>(kDeviceDescriptorLength));
  out.push_back(descriptor_type::kDevice);
  PutWord(out, d.bcdUSB);
  out.push_back(d.bDeviceClass);
  out.push_back(d.bDeviceSubClass);
  out.push_back(d.bDeviceProtocol);
  out.push_back(d.bMaxPacketSize0);
  PutWord(out, d.idVendor);
  PutWord(out, d.idProduct);
  PutWord(out, d.bcdDevice);
  out.push_back(d.iManufacturer);
  out.push_back(d.iProduct);
  out.push_back(d.iSerialNumber);
  out.push_back(d.bNumConfigurations);
  return out;
}

std::vector<uint8_t> BuildStringDescriptor(std::u16string_view text) {
  // A descriptor holds at most 126 characters (bLength is one byte).
  const size_t chars = std::min<size_t>(text.size(), 126);
  std::vector<uint8_t> out;
  // 126 characters give 254; 127 would give 256, which wraps to 0 in one byte.
  out.push_back(static_cast<uint8_t>(2 + 2 * chars));
  out.push_back(descriptor_type::kString);
  for (size_t i = 0; i < chars; ++i) PutWord(out, static_cast<uint16_t>(text[i]));
  return out;
}

std::vector<uint8_t> BuildLanguageDescriptor(std::span<const uint16_t> languages) {
  std::u16string text(languages.begin(), languages.end());
  return BuildStringDescriptor(text);
}

ConfigurationBuilder::ConfigurationBuilder(uint8_t configuration_value, uint8_t attributes,
                                           uint8_t max_power) {
  // The total length and the interface count stay 0 until Build fills them in.
  bytes_ = {static_cast<uint8_t>(kConfigurationHeaderLength),
            descriptor_type::kConfiguration,
            0,
            0,
            0,
            configuration_value,
            0,
            attributes,
            max_power};
}

ConfigurationBuilder& ConfigurationBuilder::Interface(uint8_t number, uint8_t alternate,
                                                      uint8_t cls, uint8_t subclass,
                                                      uint8_t protocol) {
  // An offset rather than a pointer, because bytes_ may move as it grows. 0 can mean that there is
  // no interface yet, since the configuration header sits there. Endpoint raises the count at
  // offset + 4, so it must follow the Interface it belongs to.
  current_interface_ = bytes_.size();
  bytes_.insert(bytes_.end(), {static_cast<uint8_t>(kInterfaceLength), descriptor_type::kInterface,
                               number, alternate, 0, cls, subclass, protocol, 0});
  return *this;
}

ConfigurationBuilder& ConfigurationBuilder::Endpoint(uint8_t address, EndpointType type,
                                                     uint16_t max_packet, uint8_t interval) {
  bytes_.insert(bytes_.end(), {static_cast<uint8_t>(kEndpointLength), descriptor_type::kEndpoint,
                               address, static_cast<uint8_t>(type)});
  PutWord(bytes_, max_packet);
  bytes_.push_back(interval);
  if (current_interface_ != 0) ++bytes_[current_interface_ + 4];
  return *this;
}

// The bytes go in at the current position and do not add to an interface's endpoint count. They
// must be whole descriptors with correct length bytes, since Build steps through them by length.
ConfigurationBuilder& ConfigurationBuilder::Raw(std::span<const uint8_t> descriptor) {
  bytes_.insert(bytes_.end(), descriptor.begin(), descriptor.end());
  return *this;
}

std::vector<uint8_t> ConfigurationBuilder::Build() const {
  std::vector<uint8_t> out = bytes_;
  const uint16_t total = static_cast<uint16_t>(out.size());
  out[2] = static_cast<uint8_t>(total & 0xFF);
  out[3] = static_cast<uint8_t>(total >> 8);
  // Interfaces counted once however many alternate settings they have.
  std::vector<uint8_t> numbers;
  // The test for at least 2 keeps a zero length byte from looping for ever. Interface 0 with
  // settings 0 and 1, followed by interface 1, gives the numbers 0 and 1 and a count of 2.
  for (size_t at = out[0]; at + 2 <= out.size() && out[at] >= 2; at += out[at]) {
    if (out[at + 1] == descriptor_type::kInterface && at + 2 < out.size() &&
        std::find(numbers.begin(), numbers.end(), out[at + 2]) == numbers.end()) {
      numbers.push_back(out[at + 2]);
    }
  }
  out[4] = static_cast<uint8_t>(numbers.size());
  return out;
}

// wValue carries the type in its high byte and the index in its low byte: type 3, index 2 becomes
// 0x0302.
SetupPacket GetDescriptorRequest(uint8_t type, uint8_t index, uint16_t language, uint16_t length) {
  return SetupPacket{kRequestDirectionIn, request::kGetDescriptor,
                     static_cast<uint16_t>((type << 8) | index), language, length};
}

}  // namespace vx::usb
