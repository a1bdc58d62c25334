// Full-speed timing of the simulated bus. Every duration is in machine ticks (100 ns).
// docs/usb-bus.md explains where each figure comes from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "machine/clock.h"

namespace vx::usb::timing {

using machine::Ticks;

// ---- Frames ----
// A frame lasts 1 ms and starts at every whole millisecond of the virtual clock.
inline constexpr Ticks kFrame = machine::Milliseconds(1);
// Byte times in one frame at 12 Mbit/s.
inline constexpr uint32_t kFrameByteTimes = 1500;

// Wire time of `byte_times` byte times, rounded up to whole ticks (one byte time is 2/3 us).
constexpr Ticks ByteTimes(uint64_t byte_times) {
  return static_cast<Ticks>((byte_times * kFrame + kFrameByteTimes - 1) / kFrameByteTimes);
}

// The start-of-frame packet opens every frame; transactions use the rest of it and never cross
// into the next frame.
inline constexpr uint32_t kSofByteTimes = 6;
inline constexpr Ticks kSof = ByteTimes(kSofByteTimes);

// ---- Transactions ----
// Token, data-packet framing, handshake and inter-packet gaps of one bulk or interrupt
// transaction; also charged for a transaction that carries no data (NAK, STALL, zero length).
inline constexpr uint32_t kTransactionOverheadByteTimes = 13;
// The setup stage of a control transfer: the 8 setup bytes plus a transaction's overhead.
inline constexpr uint32_t kSetupByteTimes = 8 + kTransactionOverheadByteTimes;

// Wire time of one transaction carrying `payload` data bytes (0 for NAK, STALL, status stage).
constexpr Ticks TransactionTime(size_t payload) {
  return ByteTimes(kTransactionOverheadByteTimes + payload);
}
inline constexpr Ticks kSetupStage = ByteTimes(kSetupByteTimes);
inline constexpr Ticks kStatusStage = TransactionTime(0);

// Largest maximum packet size of a full-speed bulk or interrupt endpoint.
inline constexpr uint16_t kMaxPacketSize = 64;
// Interrupt polling intervals are rounded down to a power of two of at most this many frames.
inline constexpr uint32_t kMaxPollingFrames = 32;

// Largest data length of one bulk or interrupt transfer.
inline constexpr size_t kMaxTransferLength = 4u << 20;

// ---- Attach, reset and enumeration ----
inline constexpr Ticks kConnectDebounce = machine::Milliseconds(100);
inline constexpr Ticks kPortReset = machine::Milliseconds(10);
inline constexpr Ticks kResetRecovery = machine::Milliseconds(10);
inline constexpr Ticks kSetAddressRecovery = machine::Milliseconds(2);
// Time-out of each standard request the bus sends while enumerating.
inline constexpr Ticks kEnumerationRequestTimeout = machine::Milliseconds(500);
// Enumeration attempts (each after a port reset) before the port is given up.
inline constexpr int kEnumerationAttempts = 3;
// How long a cycled port stays off before the device is seen connecting again.
inline constexpr Ticks kCyclePortOff = machine::Milliseconds(100);

}  // namespace vx::usb::timing
