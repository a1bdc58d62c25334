// The rate rules of each chip type: extra rates, rounding to the rate tables, divisor codes,
// clamps, and the range check of the baud-rate request.
#include "chip/rate_tables.h"

namespace {

constexpr ULONG kMinimumRate = 75;
constexpr ULONG kMaximumRate = 12000000;
constexpr ULONG kSlowChipMaximum = 115200;  // the slow-rate types
constexpr ULONG kPlainRateLimit = 115200;   // above it, chip types 2 and up send divisor codes
constexpr ULONG kAltTypeFiveMaximum = 6000000;
constexpr ULONG kZnCode2400 = 0x80000C28;  // chip type 7 at 2,400 bit/s
constexpr ULONG kSmallBulkOut = 256;
constexpr ULONG kLargeBulkOut = 4096;
constexpr ULONG kRateChangeDelayUs = 10000;

// Rates that chip types 4, 7, 8, 9 and 14 take as plain numbers.
constexpr ULONG kStandardRates[] = {75,   150,  300,   600,   1200,  1800,  2400,  3600,  4800,
                                    7200, 9600, 14400, 19200, 28800, 38400, 57600, 115200};

BOOLEAN IsStandardRate(ULONG Rate) {
  for (ULONG standard : kStandardRates) {
    if (standard == Rate) return TRUE;
  }
  return FALSE;
}

// The rate the line coding carries on chip types 5 and 6: the nearest row of the Alt table, its
// code for 110, 5,787 and 256,000; type 5 runs at most at 6,000,000.
ULONG AltTableRate(LONG Type, PULONG Rate, ULONG Current) {
  ULONG row;
  if (!SerialUSB_FindBaudRateIndexAlt(Rate, &row)) return Current;
  const BAUD_RATE_ROW& alt = AltBaudRateTable[row];
  ULONG dteRate = alt.Rate;
  if (alt.Rate == 110 || alt.Rate == 5787 || alt.Rate == 256000) dteRate = alt.Code;
  if (Type == DRIVER_TYPE_VX4810LM && alt.Rate > kAltTypeFiveMaximum + 1) {
    dteRate = kAltTypeFiveMaximum;
    *Rate = kAltTypeFiveMaximum;
  }
  return dteRate;
}

// dwDTERate for Rate on chip types other than 10; Rate becomes the rate the chip runs at.
ULONG LineRateFor(PSERIAL_DEVICE_EXTENSION Ext, PULONG Rate) {
  const LONG type = Ext->DriverType;
  ULONG extRow = 0;
  if (type >= DRIVER_TYPE_VX4810QN && SerialUSB_FindAvailExtBaudRate(*Rate, &extRow)) {
    Ext->UseExtBaud = TRUE;
  }
  ULONG dteRate = *Rate;  // a rate no table row takes is sent as it is
  ULONG row = 0;
  BOOLEAN found = FALSE;
  if (Ext->UseExtBaud) {
    dteRate = ExtBaudRateTable.Rows[extRow].Code;
  } else {
    found = SerialUSB_FindBaudRateIndex(Rate, &row);
    if (found) {
      const BAUD_RATE_ROW& main = BaudRateTable[row];
      dteRate = type >= DRIVER_TYPE_VX4810QN && main.Rate > kPlainRateLimit ? main.Code : main.Rate;
    }
  }

  if (DriverTypeHas(type, TypeRuleAltRateTable)) {
    return AltTableRate(type, Rate, dteRate);
  }
  if (DriverTypeHas(type, TypeRuleStandardRates) && found) {
    const BAUD_RATE_ROW& main = BaudRateTable[row];
    dteRate = IsStandardRate(main.Rate) ? main.Rate : main.Code;
    if (type == DRIVER_TYPE_VX4810ZN && main.Rate == 2400) dteRate = kZnCode2400;
  }
  return dteRate;
}

}  // namespace

NTSTATUS SerialUSB_SetBaud(PSERIAL_DEVICE_EXTENSION Ext, ULONG Rate) {
  if (Rate == 0 || KeGetCurrentIrql() > PASSIVE_LEVEL) return STATUS_SUCCESS;
  Ext->UseExtBaud = FALSE;
  const LONG type = Ext->DriverType;
  if (DriverTypeHas(type, TypeRuleSlowRates) && Rate > kSlowChipMaximum) Rate = kSlowChipMaximum;

  Ext->LineCoding.dwDTERate = type == DRIVER_TYPE_R450 ? Rate : LineRateFor(Ext, &Rate);
  const NTSTATUS status = SerialUSB_SetLineControl(Ext);

  Ext->CurrentBaud = Rate;
  Ext->WmiCommData.BaudRate = Rate;
  Ext->MaxBulkOutLength =
      type >= DRIVER_TYPE_VX4810QN && Rate >= kPlainRateLimit ? kLargeBulkOut : kSmallBulkOut;
  KeDelay_ms_us(kRateChangeDelayUs, "SetBaud");
  return status;
}

NTSTATUS SerialUSB_CheckBaudRateRange(PSERIAL_DEVICE_EXTENSION Ext, ULONG Rate) {
  const LONG type = Ext->DriverType;
  if (Rate < kMinimumRate || Rate > kMaximumRate) return STATUS_INVALID_PARAMETER;
  if (DriverTypeHas(type, TypeRuleSlowRates) && Rate > kSlowChipMaximum + 1)
    return STATUS_INVALID_PARAMETER;
  if ((type == DRIVER_TYPE_VX4810QN || type == DRIVER_TYPE_VX4810LM) &&
      Rate >= kAltTypeFiveMaximum + 1) {
    return STATUS_INVALID_PARAMETER;
  }
  return STATUS_SUCCESS;
}
