// The USB capture file format that packet analyzers read: a classic pcap file (little-endian,
// microsecond timestamps) of link-layer type 249, each packet a USBPcap packet header followed by
// the data. Values as the format's public description and the Windows USB headers document them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx::usb::usbpcap {

// ---- pcap file ----
inline constexpr uint32_t kPcapMagic = 0xA1B2C3D4;  // microsecond timestamps
inline constexpr uint16_t kPcapVersionMajor = 2;
inline constexpr uint16_t kPcapVersionMinor = 4;
inline constexpr uint32_t kLinkTypeUsbPcap = 249;
inline constexpr size_t kPcapFileHeaderSize = 24;
inline constexpr size_t kPcapRecordHeaderSize = 16;

// ---- USBPCAP_BUFFER_PACKET_HEADER (packed, little-endian) ----
// headerLen u16, irpId u64, status u32, function u16, info u8, bus u16, device u16, endpoint u8,
// transfer u8, dataLength u32; a control transfer's header adds the stage byte.
inline constexpr size_t kPacketHeaderSize = 27;
inline constexpr size_t kControlPacketHeaderSize = 28;

// info: bit 0 set when the packet travels from the device's bus driver up (a completion).
inline constexpr uint8_t kInfoPdoToFdo = 0x01;

// transfer (0 is isochronous, which the bus does not carry)
inline constexpr uint8_t kTransferInterrupt = 1;
inline constexpr uint8_t kTransferControl = 2;
inline constexpr uint8_t kTransferBulk = 3;

// stage of a control transfer's packet (2, the status stage, is not written: the completion
// carries the status)
inline constexpr uint8_t kStageSetup = 0;
inline constexpr uint8_t kStageData = 1;
inline constexpr uint8_t kStageComplete = 3;

// URB functions
inline constexpr uint16_t kUrbFunctionControlTransfer = 0x0008;
inline constexpr uint16_t kUrbFunctionBulkOrInterruptTransfer = 0x0009;

// USBD statuses
inline constexpr uint32_t kUsbdStatusSuccess = 0x00000000;
inline constexpr uint32_t kUsbdStatusStallPid = 0xC0000004;
inline constexpr uint32_t kUsbdStatusBabbleDetected = 0xC0000012;
inline constexpr uint32_t kUsbdStatusEndpointHalted = 0xC0000030;
inline constexpr uint32_t kUsbdStatusRequestFailed = 0x80000500;
inline constexpr uint32_t kUsbdStatusDeviceGone = 0xC0007000;
inline constexpr uint32_t kUsbdStatusCanceled = 0xC0010000;

}  // namespace vx::usb::usbpcap
