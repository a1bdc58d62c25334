// The identity images in the chip's configuration memory: their layout, and the conversions
// between them and the caller's IdRecord. All 16-bit values are little-endian.
#pragma once

#include <windows.h>

#include "vx4810dll/vx4810dll.h"

// The image's signature word: the maker's USB vendor ID.
inline constexpr WORD kImageSignature = 0x5E2A;

// What the layout probe found at address 0.
enum ImageLayout : DWORD {
  kLayoutBlank = 0,     // word 0 is zero: no image at 0x00
  kLayoutHighBank = 1,  // the signature: identities are written to the bank at 0x60
  kLayoutLowBank = 2,   // another non-zero word: identities go to the bank at 0x00
};

// The banks of the descriptor image and the offsets of its blocks.
inline constexpr BYTE kBankLow = 0x00;
inline constexpr BYTE kBankHigh = 0x60;
inline constexpr BYTE kProductOffset = 0x0D;
inline constexpr BYTE kSerialOffset = 0x4B;

// The descriptor image's blocks: the header, the product string descriptor (30 code units) and
// the serial block (8 code units and one more).
inline constexpr DWORD kHeaderSize = 13;
inline constexpr DWORD kProductBlockSize = 62;
inline constexpr DWORD kSerialBlockSize = 20;
inline constexpr DWORD kProductUnits = 30;
inline constexpr DWORD kSerialUnits = 8;
// The bytes a read of the descriptor image takes at its base.
inline constexpr DWORD kDescriptorReadSize = 96;

// The compact image (chip type 5) at address 0: header, then 9 code units of serial number.
inline constexpr DWORD kCompactSize = 30;
inline constexpr BYTE kCompactSerialOffset = 0x0C;

// The flag bytes VX4810_Write_EEPROM writes last.
inline constexpr BYTE kDescriptorFlagAddress = 0x5F;
inline constexpr BYTE kDescriptorFlag = 0x43;
inline constexpr BYTE kCompactFlagAddress = 0x1E;
inline constexpr BYTE kCompactFlag = 0x40;

// The module-handle exports or the handle-taking ones: the fixed word of the header differs.
enum class Variant { kModule, kHandle };

// The blocks of a descriptor image, each as one write buffer (start address first).
struct DescriptorImage {
  BYTE header[1 + kHeaderSize];
  BYTE product[1 + kProductBlockSize];
  BYTE serial[1 + kSerialBlockSize];
};

// Builds the descriptor image of `record` for the bank at `base`.
void BuildDescriptorImage(const IdRecord& record, Variant variant, BYTE base,
                          DescriptorImage* image);
// Builds the write buffer of the compact image (address 0, then its 30 bytes).
void BuildCompactImage(const IdRecord& record, Variant variant, BYTE (&buffer)[1 + kCompactSize]);

// The 16-bit little-endian value at `bytes`.
inline WORD WordAt(const BYTE* bytes) { return static_cast<WORD>(bytes[0] | bytes[1] << 8); }

// Converts at most `max_units` UTF-16LE code units at `bytes` (up to the first zero unit) to the
// system code page into `text` (kIdRecordStringSize bytes), NUL-terminated, the rest zero.
void TextFromUnits(const BYTE* bytes, DWORD max_units, char* text);
