// The USB identities of the product: the one that the driver moves serial data for, and the
// factory identity that chips carry before the ID writer stamps the product identity into them.
// Header-only, freestanding: usable in the driver's kernel subset.
#pragma once

#include <stdint.h>

namespace vx::chip_protocol {

inline constexpr uint16_t kProductVendorId = 0x3A71;
inline constexpr uint16_t kProductProductId = 0x0C17;

inline constexpr uint16_t kFactoryVendorId = 0x5E2A;
inline constexpr uint16_t kFactoryProductId = 0x4810;

// TRUE for the identity the driver serves data for.
inline constexpr bool IsProductIdentity(uint16_t VendorId, uint16_t ProductId) {
  return VendorId == kProductVendorId && ProductId == kProductProductId;
}

}  // namespace vx::chip_protocol
