// Busy wait on the performance counter, for short chip timing up to DISPATCH_LEVEL.
#include "chip/chip.h"

void KeDelay_ms_us(ULONG Microseconds, PCSTR Label) {
  UNREFERENCED_PARAMETER(Label);
  LARGE_INTEGER frequency;
  const LARGE_INTEGER start = KeQueryPerformanceCounter(&frequency);
  if (frequency.QuadPart <= 0) return;
  for (;;) {
    const LARGE_INTEGER now = KeQueryPerformanceCounter(nullptr);
    const LONGLONG elapsed = (now.QuadPart - start.QuadPart) * 1'000'000 / frequency.QuadPart;
    if (static_cast<ULONG>(elapsed) >= Microseconds) return;
  }
}
