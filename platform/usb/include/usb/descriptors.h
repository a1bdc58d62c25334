// Standard USB descriptors and requests: the parsed forms the bus keeps for each device, the
// parsers (tolerant of malformed input) and builders that produce wire bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "usb/device_model.h"

namespace vx::usb {

// ---- Standard requests ----
namespace request {
inline constexpr uint8_t kGetStatus = 0x00;
inline constexpr uint8_t kClearFeature = 0x01;
inline constexpr uint8_t kSetFeature = 0x03;
inline constexpr uint8_t kSetAddress = 0x05;
inline constexpr uint8_t kGetDescriptor = 0x06;
inline constexpr uint8_t kGetConfiguration = 0x08;
inline constexpr uint8_t kSetConfiguration = 0x09;
inline constexpr uint8_t kSetInterface = 0x0B;
}  // namespace request

namespace descriptor_type {
inline constexpr uint8_t kDevice = 0x01;
inline constexpr uint8_t kConfiguration = 0x02;
inline constexpr uint8_t kString = 0x03;
inline constexpr uint8_t kInterface = 0x04;
inline constexpr uint8_t kEndpoint = 0x05;
}  // namespace descriptor_type

inline constexpr uint16_t kFeatureEndpointHalt = 0x0000;
inline constexpr uint16_t kFeatureDeviceRemoteWakeup = 0x0001;
inline constexpr uint16_t kLanguageEnglishUs = 0x0409;

inline constexpr uint8_t kRequestDirectionIn = 0x80;
inline constexpr uint8_t kEndpointDirectionIn = 0x80;

enum class EndpointType : uint8_t { kControl = 0, kIsochronous = 1, kBulk = 2, kInterrupt = 3 };

// ---- Parsed descriptors ----
struct DeviceDescriptor {
  uint8_t bLength = 0;
  uint8_t bDescriptorType = 0;
  uint16_t bcdUSB = 0;
  uint8_t bDeviceClass = 0;
  uint8_t bDeviceSubClass = 0;
  uint8_t bDeviceProtocol = 0;
  uint8_t bMaxPacketSize0 = 0;
  uint16_t idVendor = 0;
  uint16_t idProduct = 0;
  uint16_t bcdDevice = 0;
  uint8_t iManufacturer = 0;
  uint8_t iProduct = 0;
  uint8_t iSerialNumber = 0;
  uint8_t bNumConfigurations = 0;
};
inline constexpr size_t kDeviceDescriptorLength = 18;

struct EndpointInfo {
  uint8_t bEndpointAddress = 0;
  uint8_t bmAttributes = 0;
  uint16_t wMaxPacketSize = 0;
  uint8_t bInterval = 0;

  EndpointType type() const { return static_cast<EndpointType>(bmAttributes & 0x03); }
  bool is_in() const { return (bEndpointAddress & kEndpointDirectionIn) != 0; }
  uint16_t max_packet_size() const { return wMaxPacketSize & 0x07FF; }
};

struct InterfaceSetting {
  uint8_t bInterfaceNumber = 0;
  uint8_t bAlternateSetting = 0;
  uint8_t bNumEndpoints = 0;  // as declared; `endpoints` holds the endpoint descriptors found
  uint8_t bInterfaceClass = 0;
  uint8_t bInterfaceSubClass = 0;
  uint8_t bInterfaceProtocol = 0;
  uint8_t iInterface = 0;
  std::vector<EndpointInfo> endpoints;
};

struct InterfaceInfo {
  uint8_t number = 0;
  std::vector<InterfaceSetting> settings;  // in descriptor order; settings[0] is usually alt 0

  const InterfaceSetting* Setting(uint8_t alternate) const;
};

struct ConfigurationInfo {
  std::vector<uint8_t> raw;  // the whole configuration descriptor set, as read
  uint16_t wTotalLength = 0;
  uint8_t bNumInterfaces = 0;
  uint8_t bConfigurationValue = 0;
  uint8_t iConfiguration = 0;
  uint8_t bmAttributes = 0;
  uint8_t bMaxPower = 0;
  std::vector<InterfaceInfo> interfaces;  // in order of first appearance

  const InterfaceInfo* Interface(uint8_t number) const;
  bool remote_wakeup() const { return (bmAttributes & 0x20) != 0; }
};

// ---- Parsers ----
// nullopt when the bytes are not a device descriptor of at least 18 bytes.
std::optional<DeviceDescriptor> ParseDeviceDescriptor(std::span<const uint8_t> bytes);
// nullopt when the header is not a configuration descriptor. Descriptors after a malformed one
// (length below 2 or past the end) are ignored; interfaces and endpoints that precede it are kept.
std::optional<ConfigurationInfo> ParseConfiguration(std::span<const uint8_t> bytes);
// The UTF-16 text of a string descriptor; nullopt when malformed.
std::optional<std::u16string> ParseString(std::span<const uint8_t> bytes);
// The language IDs of string descriptor 0; nullopt when malformed.
std::optional<std::vector<uint16_t>> ParseLanguages(std::span<const uint8_t> bytes);

// ---- Builders (wire bytes) ----
std::vector<uint8_t> BuildDeviceDescriptor(const DeviceDescriptor& d);
std::vector<uint8_t> BuildStringDescriptor(std::u16string_view text);
std::vector<uint8_t> BuildLanguageDescriptor(std::span<const uint16_t> languages);

// Assembles a configuration descriptor set; wTotalLength and bNumInterfaces are filled in.
class ConfigurationBuilder {
 public:
  explicit ConfigurationBuilder(uint8_t configuration_value = 1, uint8_t attributes = 0x80,
                                uint8_t max_power = 50);
  ConfigurationBuilder& Interface(uint8_t number, uint8_t alternate, uint8_t cls,
                                  uint8_t subclass = 0, uint8_t protocol = 0);
  ConfigurationBuilder& Endpoint(uint8_t address, EndpointType type, uint16_t max_packet,
                                 uint8_t interval = 0);
  // Any other descriptor (class-specific, association), copied as given.
  ConfigurationBuilder& Raw(std::span<const uint8_t> descriptor);
  std::vector<uint8_t> Build() const;

 private:
  std::vector<uint8_t> bytes_;
  size_t current_interface_ = 0;  // offset of the last interface descriptor, 0 when none
};

// The setup packet of a standard GET_DESCRIPTOR request.
SetupPacket GetDescriptorRequest(uint8_t type, uint8_t index, uint16_t language, uint16_t length);

}  // namespace vx::usb
