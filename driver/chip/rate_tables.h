// Inside the chip command layer: the chip's rate tables, the extra rates of "ExtBaudrate" and
// the nearest-rate lookups the rate rules use.
#pragma once

#include "chip/chip.h"

// One row of a rate table. A code with bit 31 set is a chip divisor code sent in dwDTERate.
struct BAUD_RATE_ROW {
  ULONG Rate;
  ULONG Code;
};

// Rows of each table without its closing row (0, 0).
inline constexpr ULONG kBaudRateRows = 78;
inline constexpr ULONG kAltBaudRateRows = 38;
// Sorted by falling rate, closed by (0, 0).
extern const BAUD_RATE_ROW BaudRateTable[kBaudRateRows + 1];
extern const BAUD_RATE_ROW AltBaudRateTable[kAltBaudRateRows + 1];  // the alternative-table types

// The extra rates of the service key's "ExtBaudrate", shared by every device; written only at
// driver entry.
inline constexpr ULONG kExtBaudRateRows = 10;
struct EXT_BAUD_RATE_TABLE {
  BAUD_RATE_ROW Rows[kExtBaudRateRows];
  ULONG Count;
};
extern EXT_BAUD_RATE_TABLE ExtBaudRateTable;

// Outcome of parsing "ExtBaudrate": "ExtBaudrate format ERROR - 1" (no comma after a rate within
// 21 characters, or a rate that is not a decimal number) and "... ERROR - 2" (the same for a code
// and its following space or end).
enum EXT_BAUD_FORMAT {
  ExtBaudFormatOk = 0,
  ExtBaudFormatError1 = 1,
  ExtBaudFormatError2 = 2,
};
// Parses Length characters of Text (no terminator needed) into Table: at most ten entries
// "rate,code" separated by single spaces, both decimal. After a format error Table is empty.
// IRQL: any.
EXT_BAUD_FORMAT SerialUSB_ParseExtBaudrate(PCSTR Text, ULONG Length, EXT_BAUD_RATE_TABLE* Table);
// The first extra-rate row whose rate equals Rate, without rounding.
BOOLEAN SerialUSB_FindAvailExtBaudRate(ULONG Rate, PULONG Index);
// Round *Rate to the nearest row of BaudRateTable (resp. AltBaudRateTable); a rate half-way
// between two rows goes to the lower one. FALSE, with nothing changed, when no row is chosen.
BOOLEAN SerialUSB_FindBaudRateIndex(PULONG Rate, PULONG Index);
BOOLEAN SerialUSB_FindBaudRateIndexAlt(PULONG Rate, PULONG Index);
