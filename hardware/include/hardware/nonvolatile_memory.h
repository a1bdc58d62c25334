// A non-volatile memory of the chip (classic EEPROM, OTP, external 24C02, MTP): its bytes, the
// write cycle during which it reports busy, and how a write changes a byte. The memory belongs to
// the chip object, so it outlives unplugging and re-plugging.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "machine/clock.h"

namespace vx::hardware {

class NonVolatileMemory {
 public:
  enum class Programming : uint8_t {
    kReplace,    // a write stores the byte (EEPROM, MTP)
    kClearOnly,  // a write can only clear bits: stored = old AND value (OTP)
  };

  NonVolatileMemory(size_t size, uint8_t fill, machine::Ticks write_cycle,
                    Programming programming = Programming::kReplace)
      : bytes_(size, fill), write_cycle_(write_cycle), programming_(programming) {}

  size_t size() const { return bytes_.size(); }
  std::span<uint8_t> bytes() { return bytes_; }
  std::span<const uint8_t> bytes() const { return bytes_; }

  // Busy while a write cycle runs, or always while `stuck_busy` is set (a memory whose write
  // cycle never ends).
  bool Busy(machine::Ticks now) const { return stuck_busy || now < busy_until_; }

  // One byte write as the chip performs it: refused (false) beyond the memory or while a write
  // cycle runs; otherwise stored and the memory busy for one write cycle.
  bool Write(uint32_t address, uint8_t value, machine::Ticks now) {
    if (address >= bytes_.size() || Busy(now)) return false;
    bytes_[address] = programming_ == Programming::kClearOnly ? bytes_[address] & value : value;
    busy_until_ = now + write_cycle_;
    return true;
  }

  std::optional<uint8_t> Read(uint32_t address) const {
    if (address >= bytes_.size()) return std::nullopt;
    return bytes_[address];
  }

  // The address register used by memories read through a set-address request.
  uint32_t pointer = 0;
  // Set by a test: the memory reports busy (and refuses writes) until it is cleared.
  bool stuck_busy = false;

 private:
  std::vector<uint8_t> bytes_;
  machine::Ticks write_cycle_;
  Programming programming_;
  machine::Ticks busy_until_ = 0;
};

}  // namespace vx::hardware
