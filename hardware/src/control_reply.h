// How the chip answers a control request: a stall, or an acknowledge with the IN data
// (Chip::Control cuts it to wLength) and the device time spent before the status stage.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "machine/clock.h"
#include "usb/device_model.h"

namespace vx::hardware {

inline usb::ControlReply Stall() { return usb::ControlReply{usb::Handshake::kStall, {}, 0}; }

inline usb::ControlReply Ack(std::vector<uint8_t> data = {}, machine::Ticks processing = 0) {
  return usb::ControlReply{usb::Handshake::kAck, std::move(data), processing};
}

// A classic register read: the value little-endian.
inline usb::ControlReply AckWord(uint16_t value) {
  return Ack({static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
}

}  // namespace vx::hardware
