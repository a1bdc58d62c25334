// The requests the chip answers on its default pipe: the setup fields that route them, the
// standard USB requests, the communication-class requests to the UART interface and the classic
// vendor register request. The chip's own copy of these numbers: it sees only the device side of
// the bus.
#pragma once

#include <cstdint>

namespace vx::hardware::requests {

// ---- bmRequestType ----
inline constexpr uint8_t kDirectionIn = 0x80;  // data stage from the device to the host
inline constexpr uint8_t kTypeMask = 0x60;
inline constexpr uint8_t kTypeStandard = 0x00;
inline constexpr uint8_t kTypeClass = 0x20;
inline constexpr uint8_t kTypeVendor = 0x40;
inline constexpr uint8_t kRecipientMask = 0x1F;
inline constexpr uint8_t kRecipientDevice = 0x00;
inline constexpr uint8_t kRecipientInterface = 0x01;
inline constexpr uint8_t kRecipientEndpoint = 0x02;
// The two whole values of the vendor requests to the device.
inline constexpr uint8_t kVendorRead = kDirectionIn | kTypeVendor | kRecipientDevice;  // 0xC0
inline constexpr uint8_t kVendorWrite = kTypeVendor | kRecipientDevice;                // 0x40

// ---- Standard requests (bRequest) ----
inline constexpr uint8_t kGetStatus = 0x00;
inline constexpr uint8_t kClearFeature = 0x01;
inline constexpr uint8_t kSetFeature = 0x03;
inline constexpr uint8_t kSetAddress = 0x05;
inline constexpr uint8_t kGetDescriptor = 0x06;
inline constexpr uint8_t kGetConfiguration = 0x08;
inline constexpr uint8_t kSetConfiguration = 0x09;
inline constexpr uint8_t kGetInterface = 0x0A;
inline constexpr uint8_t kSetInterface = 0x0B;

// Descriptor types: the high byte of GET_DESCRIPTOR's wValue and bDescriptorType.
inline constexpr uint8_t kDeviceDescriptor = 0x01;
inline constexpr uint8_t kConfigurationDescriptor = 0x02;
inline constexpr uint8_t kStringDescriptor = 0x03;
inline constexpr uint8_t kInterfaceDescriptor = 0x04;
inline constexpr uint8_t kEndpointDescriptor = 0x05;
inline constexpr uint8_t kInterfaceAssociationDescriptor = 0x0B;

// Feature selectors of SET_FEATURE and CLEAR_FEATURE.
inline constexpr uint16_t kFeatureEndpointHalt = 0x0000;        // recipient endpoint
inline constexpr uint16_t kFeatureDeviceRemoteWakeup = 0x0001;  // recipient device

// GET_STATUS of the device, first byte.
inline constexpr uint8_t kStatusRemoteWakeup = 0x02;  // remote wakeup enabled

// ---- Communication-class requests (bRequest; recipient: the UART interface) ----
inline constexpr uint8_t kSetCommFeature = 0x02;       // wValue 1 or 2, 2-byte feature state
inline constexpr uint8_t kSetLineCoding = 0x20;        // 7 bytes: rate, stop bits, parity, bits
inline constexpr uint8_t kGetLineCoding = 0x21;        // the 7 bytes last taken
inline constexpr uint8_t kSetControlLineState = 0x22;  // wValue: kLineStateDtr, kLineStateRts
inline constexpr uint8_t kSendBreak = 0x23;            // wValue: kBreakOn, kBreakOff or ms

inline constexpr uint16_t kLineStateDtr = 0x0001;  // DTR output asserted
inline constexpr uint16_t kLineStateRts = 0x0002;  // RTS output asserted
inline constexpr uint16_t kBreakOn = 0xFFFF;       // hold the break until kBreakOff
inline constexpr uint16_t kBreakOff = 0x0000;

inline constexpr uint8_t kLineCodingSize = 7;
inline constexpr uint16_t kCommFeatureSize = 2;

// The notification the interrupt endpoint carries (bmRequestType 0xA1, then bNotification).
inline constexpr uint8_t kNotificationRequestType = 0xA1;
inline constexpr uint8_t kSerialStateNotification = 0x20;

// ---- Vendor request of the classic chips ----
// Register access: the read form (kVendorRead) has bit 7 of the register number set and both
// bytes of wValue equal; the write form (kVendorWrite) carries the value in wIndex.
inline constexpr uint8_t kClassicRegister = 0x01;

}  // namespace vx::hardware::requests
