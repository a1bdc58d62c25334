/*
 * Counts the equal bytes at the start of two buffers, up to Length.
 */
#include "kernel/memory.h"

SIZE_T RtlCompareMemory(const VOID* Source1, const VOID* Source2, SIZE_T Length) {
  const auto* a = static_cast<const UCHAR*>(Source1);
  const auto* b = static_cast<const UCHAR*>(Source2);
  SIZE_T n = 0;
  while (n < Length && a[n] == b[n]) ++n;
  return n;
}
