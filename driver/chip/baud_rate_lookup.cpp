// Nearest-rate lookup over the chip's rate tables.
#include "chip/rate_tables.h"

namespace {

// Rows is sorted by falling rate; Rows[Count] is the closing row (0, 0), which takes part in the
// rounding.
BOOLEAN FindNearestRow(const BAUD_RATE_ROW* Rows, ULONG Count, PULONG Rate, PULONG Index) {
  const ULONG rate = *Rate;
  for (ULONG i = 0; i <= Count; ++i) {
    if (Rows[i].Rate == rate) {
      *Index = i;
      return TRUE;
    }
  }
  for (ULONG j = 0; j < Count; ++j) {
    const ULONG upper = Rows[j].Rate;
    const ULONG lower = Rows[j + 1].Rate;
    const ULONG middle = (upper + lower) / 2;
    ULONG chosen;
    if (rate > middle) {
      chosen = j;
    } else if (rate < middle && rate > lower) {
      chosen = j + 1;
    } else {
      continue;
    }
    *Rate = Rows[chosen].Rate;
    *Index = chosen;
    return TRUE;
  }
  return FALSE;
}

}  // namespace

BOOLEAN SerialUSB_FindBaudRateIndex(PULONG Rate, PULONG Index) {
  return FindNearestRow(BaudRateTable, kBaudRateRows, Rate, Index);
}

BOOLEAN SerialUSB_FindBaudRateIndexAlt(PULONG Rate, PULONG Index) {
  return FindNearestRow(AltBaudRateTable, kAltBaudRateRows, Rate, Index);
}
