// What a chip saw and answered: every control request with its setup packet, data and answer,
// the bulk and interrupt traffic, the line traffic with its timing, the line codings it took and
// notable events (attach, detach, injected faults). Tests assert on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hardware/line.h"
#include "machine/clock.h"
#include "usb/device_model.h"

namespace vx::hardware {

struct ControlRecord {
  machine::Ticks time = 0;
  usb::SetupPacket setup;
  std::vector<uint8_t> out_data;
  usb::Handshake handshake = usb::Handshake::kAck;
  std::vector<uint8_t> in_data;
  std::string fault;  // the injected fault that decided the answer, empty when none
};

struct EndpointRecord {
  machine::Ticks time = 0;
  uint8_t endpoint = 0;
  usb::Handshake handshake = usb::Handshake::kAck;
  std::vector<uint8_t> data;  // IN data delivered or OUT data offered
};

enum class LineDirection : uint8_t { kTransmit, kReceive };

struct LineRecord {
  machine::Ticks time = 0;  // end of the character's stop bit
  LineDirection direction = LineDirection::kTransmit;
  uint8_t value = 0;
  uint8_t errors = 0;    // kFramingError / kParityError as received
  bool dropped = false;  // received but lost (overrun, unpowered, flow character consumed)
};

struct LineCodingRecord {
  machine::Ticks time = 0;
  uint32_t dw_dte_rate = 0;  // as sent
  uint8_t char_format = 0;
  uint8_t parity_type = 0;
  uint8_t data_bits = 0;
  uint32_t effective_rate = 0;  // the rate the UART runs at
};

struct EventRecord {
  machine::Ticks time = 0;
  std::string text;
};

class ChipLog {
 public:
  // Bulk, interrupt and line records can be switched off for long runs (benchmarks).
  bool capture_traffic = true;

  std::vector<ControlRecord> controls;
  std::vector<EndpointRecord> endpoints;  // ACKed transactions only
  std::vector<LineRecord> line;
  std::vector<LineCodingRecord> line_codings;
  std::vector<EventRecord> events;
  uint64_t naks = 0;

  // Control requests with this request type and request code, oldest first.
  std::vector<ControlRecord> Controls(uint8_t request_type, uint8_t request) const;
  // Bytes the UART sent (or received) on the line, in order; dropped bytes excluded.
  std::vector<uint8_t> LineBytes(LineDirection direction) const;
  bool HasEvent(const std::string& text) const;
  void Clear();
};

}  // namespace vx::hardware
