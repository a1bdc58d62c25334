// Identity images: reading what the chip presents, writing images for presets and tests.
#include "hardware/identity_image.h"

#include <algorithm>

namespace vx::hardware {
namespace {

// One past the last byte of each image: 75 + 20 = 95 for a descriptor bank, counted from its base,
// and 12 + 18 = 30 for the compact form.
constexpr size_t kDescriptorImageEnd = 0x4B + 20;
constexpr size_t kCompactImageEnd = 0x0C + 18;

// Little-endian. The caller must make sure that at + 1 is inside the memory.
uint16_t Word(std::span<const uint8_t> m, size_t at) {
  return static_cast<uint16_t>(m[at] | m[at + 1] << 8);
}

void PutWord(std::span<uint8_t> m, size_t at, uint16_t v) {
  m[at] = static_cast<uint8_t>(v);
  m[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Ends at the first zero unit or after max_units, so a completely filled field needs no
// terminator.
std::u16string Units(std::span<const uint8_t> m, size_t at, size_t max_units) {
  std::u16string s;
  for (size_t i = 0; i < max_units; ++i) {
    const char16_t unit = Word(m, at + 2 * i);
    if (unit == 0) break;
    s.push_back(unit);
  }
  return s;
}

// Fills the whole field, padding with zeros, so nothing of a longer earlier string remains.
void PutUnits(std::span<uint8_t> m, size_t at, const std::u16string& s, size_t units) {
  for (size_t i = 0; i < units; ++i) PutWord(m, at + 2 * i, i < s.size() ? s[i] : 0);
}

bool DescriptorBankValid(std::span<const uint8_t> m, size_t base) {
  // The size test comes first because the reads below, and those in ResolveIdentity, use fixed
  // offsets without further checks.
  if (m.size() < base + kDescriptorImageEnd) return false;
  return Word(m, base) == kImageSignature && m[base + 0x0D] == 0x3E && m[base + 0x0E] == 0x03 &&
         m[base + 0x4B] == 0x12 && m[base + 0x4C] == 0x03;
}

void PutFixedWords(std::span<uint8_t> m, size_t base, uint16_t first) {
  PutWord(m, base + 0x06, first);
  PutWord(m, base + 0x08, 0x0001);
  PutWord(m, base + 0x0A, 0x6960);
}

}  // namespace

// Starts from the factory identity and replaces the fields that a valid image supplies. The
// manufacturer stays the factory one in both image kinds, and the product string does too in the
// compact kind.
PresentedIdentity ResolveIdentity(std::span<const uint8_t> memory, ImageKind kind,
                                  const FactoryIdentity& factory) {
  PresentedIdentity id{factory.vendor_id, factory.product_id, factory.manufacturer,
                       factory.product,   factory.serial,     IdentitySource::kFactory};
  if (kind == ImageKind::kDescriptor) {
    // The high bank has priority; the low one is used when the high one is not valid.
    for (uint16_t base : {kBankHigh, kBankLow}) {
      if (!DescriptorBankValid(memory, base)) continue;
      id.vendor_id = Word(memory, base + 2);
      id.product_id = Word(memory, base + 4);
      id.product = Units(memory, base + 0x0F, 30);
      id.serial = Units(memory, base + 0x4D, 8);
      id.source = base == kBankHigh ? IdentitySource::kBankHigh : IdentitySource::kBankLow;
      break;
    }
  } else if (kind == ImageKind::kCompact && memory.size() >= kCompactImageEnd &&
             Word(memory, 0) == kImageSignature) {
    id.vendor_id = Word(memory, 2);
    id.product_id = Word(memory, 4);
    id.serial = Units(memory, 0x0C, 8);
    id.source = IdentitySource::kCompact;
  }
  return id;
}

// Memory too small for the image is left untouched, with no error reported.
void WriteDescriptorImage(std::span<uint8_t> memory, uint16_t base,
                          const FactoryIdentity& identity) {
  if (memory.size() < base + kDescriptorImageEnd) return;
  PutWord(memory, base, kImageSignature);
  PutWord(memory, base + 2, identity.vendor_id);
  PutWord(memory, base + 4, identity.product_id);
  PutFixedWords(memory, base, 0x0400);
  memory[base + 0x0C] = 0x69;
  memory[base + 0x0D] = 0x3E;
  memory[base + 0x0E] = 0x03;
  // 30 units take 60 bytes, from 0x0F up to the marker at 0x4B, so longer names are cut.
  PutUnits(memory, base + 0x0F, identity.product.substr(0, 30), 30);
  memory[base + 0x4B] = 0x12;
  memory[base + 0x4C] = 0x03;
  PutUnits(memory, base + 0x4D, identity.serial.substr(0, 9), 9);
}

void WriteCompactImage(std::span<uint8_t> memory, const FactoryIdentity& identity) {
  if (memory.size() < kCompactImageEnd) return;
  PutWord(memory, 0, kImageSignature);
  PutWord(memory, 2, identity.vendor_id);
  PutWord(memory, 4, identity.product_id);
  PutFixedWords(memory, 0, 0x0300);
  // At most 8 characters go into 9 units, so the last unit is zero.
  PutUnits(memory, 0x0C, identity.serial.substr(0, 8), 9);
}

}  // namespace vx::hardware
