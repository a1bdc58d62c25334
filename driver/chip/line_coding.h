// Line coding and baud rate: the rate tables, the extra rates read from the registry at driver
// entry, the rate rules of each chip type, the range check of the baud-rate request, and
// SET_LINE_CODING with its last-sent record.
#pragma once

#include "frame/device_context.h"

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
extern const BAUD_RATE_ROW AltBaudRateTable[kAltBaudRateRows + 1];  // chip types 5 and 6

// Rates reported to applications with their SERIAL_BAUD_ bit, closed by 0xFFFFFFFF with
// SERIAL_BAUD_USER.
struct SETTABLE_BAUD_ROW {
  ULONG Rate;
  ULONG Bit;
};
inline constexpr ULONG kSettableBaudRows = 19;
extern const SETTABLE_BAUD_ROW SettableBaudTable[kSettableBaudRows + 1];

// The extra rates of the service key's "ExtBaudrate", shared by every device.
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
EXT_BAUD_FORMAT SerialUSB_ParseExtBaudrate(PCSTR Text, ULONG Length, EXT_BAUD_RATE_TABLE* Table);
// Fills ExtBaudRateTable from "ExtBaudrate" under the driver's registry path; a missing value
// leaves it empty. Returns the status of the registry query.
NTSTATUS SerialUSB_RegReadExtBaudrate(PCUNICODE_STRING RegistryPath);
// The first extra-rate row whose rate equals Rate, without rounding.
BOOLEAN SerialUSB_FindAvailExtBaudRate(ULONG Rate, PULONG Index);
// Round *Rate to the nearest row of BaudRateTable (resp. AltBaudRateTable); a rate half-way
// between two rows goes to the lower one. FALSE, with nothing changed, when no row is chosen.
BOOLEAN SerialUSB_FindBaudRateIndex(PULONG Rate, PULONG Index);
BOOLEAN SerialUSB_FindBaudRateIndexAlt(PULONG Rate, PULONG Index);

// Sets the chip's rate by the rules of its chip type and sends the line coding; sets CurrentBaud,
// the comm-information rate and MaxBulkOutLength, then waits 10 ms. Rate 0 and any level above
// PASSIVE_LEVEL: STATUS_SUCCESS, nothing changed.
NTSTATUS SerialUSB_SetBaud(PSERIAL_DEVICE_EXTENSION Ext, ULONG Rate);
// The baud-rate request's range check: STATUS_SUCCESS or STATUS_INVALID_PARAMETER.
NTSTATUS SerialUSB_CheckBaudRateRange(PSERIAL_DEVICE_EXTENSION Ext, ULONG Rate);
// Builds the character format from LineControl and sends SET_LINE_CODING unless the same line
// coding was sent successfully last time.
NTSTATUS SerialUSB_SetLineControl(PSERIAL_DEVICE_EXTENSION Ext);
