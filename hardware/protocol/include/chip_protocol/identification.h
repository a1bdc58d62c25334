// Values shared by the chip and the driver for the two start-up probes: the echo test on the
// chip-identity register and the identity probe that tells the authenticating chips apart.
// Header-only, freestanding: usable in the driver's kernel subset.
#pragma once

#include <stdint.h>

namespace vx::chip_protocol {

// Echo test: written to the chip-identity register (classic write form 0x0606) and read back
// (classic read form 0x8686); a genuine chip returns it as the first byte.
inline constexpr uint8_t kEchoTestValue = 0xA5;

// Identity probe: a 2-byte classic register read (bRequest 0x01, wValue 0x9797 = register 0x17,
// wIndex 0). Authenticating chips answer kAuthenticationSignature (little-endian); chips without
// the register stall the read; every other chip answers its own identity word.
inline constexpr uint8_t kIdentityProbeRequest = 0x01;
inline constexpr uint16_t kIdentityProbeValue = 0x9797;
inline constexpr uint16_t kIdentityProbeLength = 2;
inline constexpr uint16_t kAuthenticationSignature = 0x4C4E;

}  // namespace vx::chip_protocol
