// The identity images in configuration memory and the identity the chip presents at enumeration.
//
// Descriptor image (banks at 0x00 and 0x60): signature 0x5E2A, vendor ID, product ID, three fixed
// words and a byte (the chip ignores them), a 62-byte product string descriptor at +0x0D
// (0x3E, 0x03, 30 UTF-16LE units) and a 20-byte serial block at +0x4B (0x12, 0x03, units).
// Compact image (chip type 5, at 0x00): signature, vendor ID, product ID, fixed words, then the
// serial number as 9 UTF-16LE units at 0x0C.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "hardware/profile.h"

namespace vx::hardware {

inline constexpr uint16_t kImageSignature = 0x5E2A;
inline constexpr uint16_t kBankLow = 0x00;
inline constexpr uint16_t kBankHigh = 0x60;

enum class IdentitySource : uint8_t { kFactory, kBankLow, kBankHigh, kCompact };

struct PresentedIdentity {
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  std::u16string manufacturer;
  std::u16string product;
  std::u16string serial;
  IdentitySource source = IdentitySource::kFactory;
};

// What the chip presents: a valid image at 0x60 wins over one at 0x00 (the library writes new
// identities to 0x60 while the factory image stays at 0x00); with no valid image, the factory
// identity. The manufacturer string always comes from the factory values.
PresentedIdentity ResolveIdentity(std::span<const uint8_t> memory, ImageKind kind,
                                  const FactoryIdentity& factory);

// Writes an image of `identity` into `memory` (fixed words as the programming library writes them).
void WriteDescriptorImage(std::span<uint8_t> memory, uint16_t base,
                          const FactoryIdentity& identity);
void WriteCompactImage(std::span<uint8_t> memory, const FactoryIdentity& identity);

}  // namespace vx::hardware
