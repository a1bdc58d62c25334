// Building and decoding the identity images.
#include "identity_image.h"

namespace {

// The fixed words of the header: the descriptor image's 0x0400, the compact image's 0x0300,
// then 0x0001 and 0x6960 (0x6920 from the handle-taking exports); the descriptor header ends with
// the byte 0x69.
constexpr WORD kDescriptorWord = 0x0400;
constexpr WORD kCompactWord = 0x0300;
constexpr WORD kSecondWord = 0x0001;
constexpr WORD kModuleWord = 0x6960;
constexpr WORD kHandleWord = 0x6920;
constexpr BYTE kHeaderTail = 0x69;
constexpr BYTE kStringDescriptorType = 0x03;

void PutWord(BYTE* at, WORD value) {
  at[0] = static_cast<BYTE>(value & 0xFF);
  at[1] = static_cast<BYTE>(value >> 8);
}

// The header's first 12 bytes: signature, vendor ID, product ID and the three fixed words.
void PutHeader(BYTE* at, const IdRecord& record, WORD first_word, Variant variant) {
  PutWord(at, kImageSignature);
  PutWord(at + 2, record.Vid);
  PutWord(at + 4, record.Pid);
  PutWord(at + 6, first_word);
  PutWord(at + 8, kSecondWord);
  PutWord(at + 10, variant == Variant::kModule ? kModuleWord : kHandleWord);
}

// The length of a record string: up to its terminator, never past its 260 bytes.
int TextLength(const char* text) {
  int length = 0;
  while (length < static_cast<int>(kIdRecordStringSize) && text[length] != '\0') ++length;
  return length;
}

// Stores the first `max_units` UTF-16 code units of `text` (converted from the system code page)
// at `at`, little-endian; the units after the text are left as they are (zero).
void PutUnits(BYTE* at, const char* text, DWORD max_units) {
  WCHAR units[kIdRecordStringSize];
  const int length = TextLength(text);
  int count = 0;
  if (length > 0) {
    count =
        MultiByteToWideChar(CP_ACP, 0, text, length, units, static_cast<int>(kIdRecordStringSize));
  }
  if (count < 0) count = 0;
  if (static_cast<DWORD>(count) > max_units) count = static_cast<int>(max_units);
  for (int i = 0; i < count; ++i) PutWord(at + 2 * i, static_cast<WORD>(units[i]));
}

}  // namespace

void BuildDescriptorImage(const IdRecord& record, Variant variant, BYTE base,
                          DescriptorImage* image) {
  *image = DescriptorImage{};
  image->header[0] = base;
  PutHeader(image->header + 1, record, kDescriptorWord, variant);
  image->header[1 + 12] = kHeaderTail;

  image->product[0] = static_cast<BYTE>(base + kProductOffset);
  image->product[1] = static_cast<BYTE>(kProductBlockSize);
  image->product[2] = kStringDescriptorType;
  PutUnits(image->product + 3, record.Product, kProductUnits);

  // The length byte speaks of 8 units; the block carries one more.
  image->serial[0] = static_cast<BYTE>(base + kSerialOffset);
  image->serial[1] = static_cast<BYTE>(2 + 2 * kSerialUnits);
  image->serial[2] = kStringDescriptorType;
  PutUnits(image->serial + 3, record.Serial, kSerialUnits + 1);
}

void BuildCompactImage(const IdRecord& record, Variant variant, BYTE (&buffer)[1 + kCompactSize]) {
  for (BYTE& b : buffer) b = 0;
  buffer[0] = 0x00;
  PutHeader(buffer + 1, record, kCompactWord, variant);
  // 8 characters and a terminating 0 in the 9 units.
  PutUnits(buffer + 1 + kCompactSerialOffset, record.Serial, kSerialUnits);
}

void TextFromUnits(const BYTE* bytes, DWORD max_units, char* text) {
  for (size_t i = 0; i < kIdRecordStringSize; ++i) text[i] = '\0';
  WCHAR units[kProductUnits];
  int count = 0;
  while (static_cast<DWORD>(count) < max_units && static_cast<DWORD>(count) < kProductUnits) {
    const WORD unit = WordAt(bytes + 2 * count);
    if (unit == 0) break;
    units[count++] = static_cast<WCHAR>(unit);
  }
  if (count == 0) return;
  const int length = WideCharToMultiByte(
      CP_ACP, 0, units, count, text, static_cast<int>(kIdRecordStringSize) - 1, nullptr, nullptr);
  if (length <= 0) text[0] = '\0';
}
