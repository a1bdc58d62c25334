// Values shared by the chip and the driver for the sibling chips' unlock commands and the vendor
// requests that must be confirmed by a key byte. Header-only, freestanding: usable in the driver's
// kernel subset.
#pragma once

#include <stdint.h>

namespace vx::chip_protocol {

// The byte a caller puts first in the buffer of the five confirmed vendor requests (firmware
// update, mass-storage function, bus reset, chip reset, chip and bus reset); any other byte makes
// them succeed without effect.
inline constexpr uint8_t kVendorKeyByte = 0xC3;

// The VX51XX unlock commands: classic register writes (0x40, bRequest 0x01) whose wValue is the
// command word and whose wIndex is the maker's vendor ID with its bytes swapped.
inline constexpr uint16_t kSiblingUnlockIndex = 0x2A5E;
inline constexpr uint16_t kEnableMassStorageCommand = 0x4D53;
inline constexpr uint16_t kForceFirmwareUpdateCommand = 0x4657;

}  // namespace vx::chip_protocol
