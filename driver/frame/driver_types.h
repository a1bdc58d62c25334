// Chip types of the VX4810 family as the driver tells them apart, and the one table of what sets
// them apart. The numbers are stored in DriverType, compared throughout the driver and reported
// to the vendor interface. Free of kernel types, so that tools can name the types too.
#pragma once

enum DRIVER_TYPE : long {
  DRIVER_TYPE_NONE = -1,
  DRIVER_TYPE_0 = 0,
  DRIVER_TYPE_1 = 1,
  DRIVER_TYPE_VX4810QN = 2,
  DRIVER_TYPE_VX4810QP = 3,
  DRIVER_TYPE_VX4810QR = 4,
  DRIVER_TYPE_VX4810LM = 5,
  DRIVER_TYPE_VX4810LN = 6,
  DRIVER_TYPE_VX4810ZN = 7,
  DRIVER_TYPE_VX4810ZK = 8,
  DRIVER_TYPE_VX4810ZM = 9,
  DRIVER_TYPE_R450 = 10,
  DRIVER_TYPE_VX5171 = 11,
  DRIVER_TYPE_VX5170 = 12,
  DRIVER_TYPE_VX5170_MI02 = 13,
  DRIVER_TYPE_VX4810ZP = 14,
  DRIVER_TYPE_VX4810Y = 15,  // and every number above
};

// Rules that hold for some chip types only: the columns of DriverTypeTable. Rules that follow
// the numeric order of the types ("2 and up") are written as comparisons where they apply.
enum DRIVER_TYPE_RULE : unsigned long {
  // The echo test on the chip-identity register at start-up.
  TypeRuleEchoTest = 0x0001,
  // The Q-generation register set: GP2/GP3 pin registers (shadows cleared at start-up), DCR1's
  // handshake-line select; a failed start-up probe ends start-up; selective suspend only with
  // the maker's signature in configuration memory.
  TypeRuleQrRegisters = 0x0002,
  // The GPIO 0-3 start-up configuration in configuration memory.
  TypeRuleStartupGpio = 0x0004,
  // Never uses selective suspend.
  TypeRuleNoSelectiveSuspend = 0x0008,
  // Rates capped at 115,200 bit/s.
  TypeRuleSlowRates = 0x0010,
  // Takes the standard rates as plain numbers and every other rate as a divisor code.
  TypeRuleStandardRates = 0x0020,
  // Rates from the alternative table.
  TypeRuleAltRateTable = 0x0040,
  // No DSR output handshake.
  TypeRuleNoDsrHandshake = 0x0080,
  // Refused as phased out from Windows 8 on.
  TypeRuleWindows8Check = 0x0100,
  // UART states seen before an application uses the port feed the genuineness watch.
  TypeRuleUartStateWatch = 0x0200,
};

struct DRIVER_TYPE_ROW {
  const char* Name;
  unsigned long Rules;
};

// Indexed by type + 1, from DRIVER_TYPE_NONE to DRIVER_TYPE_VX4810Y.
inline constexpr DRIVER_TYPE_ROW DriverTypeTable[] = {
    {"DRIVER_TYPE_NONE", TypeRuleNoSelectiveSuspend | TypeRuleWindows8Check},
    {"DRIVER_TYPE_0", TypeRuleNoSelectiveSuspend | TypeRuleWindows8Check},
    {"DRIVER_TYPE_1", TypeRuleNoSelectiveSuspend | TypeRuleWindows8Check | TypeRuleNoDsrHandshake},
    {"DRIVER_TYPE_VX4810QN", TypeRuleEchoTest | TypeRuleNoSelectiveSuspend | TypeRuleWindows8Check |
                                 TypeRuleNoDsrHandshake},
    {"DRIVER_TYPE_VX4810QP",
     TypeRuleEchoTest | TypeRuleNoSelectiveSuspend | TypeRuleWindows8Check | TypeRuleSlowRates},
    {"DRIVER_TYPE_VX4810QR", TypeRuleEchoTest | TypeRuleQrRegisters | TypeRuleStartupGpio |
                                 TypeRuleStandardRates | TypeRuleUartStateWatch},
    {"DRIVER_TYPE_VX4810LM", TypeRuleStartupGpio | TypeRuleAltRateTable},
    {"DRIVER_TYPE_VX4810LN", TypeRuleStartupGpio | TypeRuleAltRateTable},
    {"DRIVER_TYPE_VX4810ZN", TypeRuleEchoTest | TypeRuleSlowRates | TypeRuleStandardRates |
                                 TypeRuleNoDsrHandshake | TypeRuleUartStateWatch},
    {"DRIVER_TYPE_VX4810ZK",
     TypeRuleEchoTest | TypeRuleQrRegisters | TypeRuleStandardRates | TypeRuleUartStateWatch},
    {"DRIVER_TYPE_VX4810ZM",
     TypeRuleEchoTest | TypeRuleQrRegisters | TypeRuleStandardRates | TypeRuleUartStateWatch},
    {"DRIVER_TYPE_R450", TypeRuleQrRegisters},
    {"DRIVER_TYPE_VX5171", 0},
    {"DRIVER_TYPE_VX5170", TypeRuleNoSelectiveSuspend},
    {"DRIVER_TYPE_VX5170_MI02", TypeRuleNoSelectiveSuspend},
    {"DRIVER_TYPE_VX4810ZP", TypeRuleEchoTest | TypeRuleSlowRates | TypeRuleStandardRates},
    {"DRIVER_TYPE_VX4810Y", 0},
};

// The row of a type; types below -1 read as DRIVER_TYPE_NONE, above 15 as DRIVER_TYPE_VX4810Y.
// IRQL: any.
inline constexpr const DRIVER_TYPE_ROW& DriverTypeRow(long Type) {
  constexpr long last = DRIVER_TYPE_VX4810Y;
  const long clamped = Type < DRIVER_TYPE_NONE ? DRIVER_TYPE_NONE : (Type > last ? last : Type);
  return DriverTypeTable[clamped + 1];
}

inline constexpr bool DriverTypeHas(long Type, unsigned long Rule) {
  return (DriverTypeRow(Type).Rules & Rule) != 0;
}

inline constexpr const char* DriverTypeName(long Type) { return DriverTypeRow(Type).Name; }

// Indexes of the three pipes in SERIAL_DEVICE_EXTENSION::Pipes.
enum PIPE_INDEX : unsigned char {
  PIPE_INTERRUPT_IN = 0,
  PIPE_BULK_OUT = 1,
  PIPE_BULK_IN = 2,
  PIPE_COUNT = 3,
};
