// Transfers as the host side sees them: options, completion results and the recorded form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "machine/clock.h"
#include "usb/descriptors.h"
#include "usb/device_model.h"
#include "usb/status.h"

namespace vx::usb {

using machine::Ticks;

// A device instance: one attach and enumeration. A port cycle or a re-plug gives a new handle;
// handles are never reused on a bus. 0 is never a valid handle.
using DeviceHandle = uint64_t;
// A transfer on a bus; never reused. 0 is never a valid id.
using TransferId = uint64_t;
// Ports are numbered from 1.
using PortId = uint32_t;

struct TransferOptions {
  // Relative time-out from submission; 0: none.
  Ticks timeout = 0;
};

struct TransferResult {
  TransferId id = 0;
  Status status = kStatusSuccess;
  size_t bytes = 0;               // bytes moved in the data stage
  std::span<const uint8_t> data;  // IN data received (valid during the callback); empty for OUT
};

// Runs inside the scheduler (hardware-event context): it must not block.
using Completion = std::function<void(const TransferResult&)>;

// What a submission answers at once: on success the completion will run exactly once; on failure
// it never runs and nothing went on the wire.
struct SubmitResult {
  Status status = kStatusSuccess;
  TransferId id = 0;
  bool ok() const { return IsSuccess(status); }
};

// ---- Recording ----
enum class PacketKind : uint8_t { kSetup, kDataIn, kDataOut, kStatus };

struct PacketRecord {
  Ticks start = 0;
  Ticks end = 0;
  PacketKind kind = PacketKind::kSetup;
  uint16_t bytes = 0;
  Handshake handshake = Handshake::kAck;
};

struct TransferRecord {
  TransferId id = 0;
  DeviceHandle device = 0;
  PortId port = 0;
  uint8_t address = 0;   // device address on the wire
  uint8_t endpoint = 0;  // 0x00 for the default pipe
  EndpointType type = EndpointType::kControl;
  bool in = false;
  bool by_bus = false;             // sent by the bus itself (enumeration, pipe reset)
  SetupPacket setup{};             // control transfers only
  size_t requested = 0;            // data-stage length asked for
  std::vector<uint8_t> data;       // bytes moved: received for IN, sent for OUT
  std::vector<uint8_t> out_data;   // OUT: the data as submitted, sent or not; empty for IN
  Status status = kStatusSuccess;  // kStatusPending while not completed
  Ticks submitted = 0;
  Ticks started = -1;    // first transaction on the wire; -1 when none was made
  Ticks completed = -1;  // -1 while not completed
  std::vector<PacketRecord> packets;
};

}  // namespace vx::usb
