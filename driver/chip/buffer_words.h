// Private to the chip command layer: the 16-bit words of a caller's buffer, read without going past
// its length.
#pragma once

#include "frame/platform.h"

// Word n (little-endian) of a buffer of Length bytes; bytes at or beyond Length read as 0.
// IRQL: any.
inline USHORT SerialBufferWord(const VOID* Buffer, ULONG Length, ULONG Index) {
  const auto* bytes = static_cast<const UCHAR*>(Buffer);
  const ULONG low = 2 * Index;
  USHORT word = 0;
  if (low < Length) word = bytes[low];
  if (low + 1 < Length) word = static_cast<USHORT>(word | bytes[low + 1] << 8);
  return word;
}

// A read's length as the 16-bit data-stage length: 1 to 0xFFFF, else STATUS_INVALID_PARAMETER.
// IRQL: any.
inline NTSTATUS SerialCheckReadLength(ULONG Length) {
  return Length == 0 || Length > 0xFFFF ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS;
}
