// Rates: the nearest-rate lookups over the tables, the range check, and what SerialUSB_SetBaud
// sends to each chip type (the raw dwDTERate and the rate the chip model runs at).
#include <string>

#include "chip/rate_tables.h"
#include "chip_port.h"

namespace vx::driver::test {
namespace {

// ---- Lookups ----

struct Lookup {
  // Copied into the lookup's in-out argument, which becomes the rate of the row picked and stays
  // as it was when there is none.
  ULONG requested;
  BOOLEAN found;
  ULONG rate;  // after the lookup
  // Compared only when found is TRUE.
  ULONG row;
};

class MainTableLookup : public ::testing::TestWithParam<Lookup> {};

TEST_P(MainTableLookup, RoundsToNearestRow) {
  const Lookup c = GetParam();
  ULONG rate = c.requested;
  // Outside the table, so a lookup that succeeds without writing the row is caught.
  ULONG row = 999;
  EXPECT_EQ(SerialUSB_FindBaudRateIndex(&rate, &row), c.found);
  EXPECT_EQ(rate, c.rate);
  if (c.found) {
    EXPECT_EQ(row, c.row);
  }
}

// Rates sort downwards and a tie goes to the lower rate: rows 12000000 and 8000000 meet at
// 10000000, which gives 8000000, while 10000001 gives 12000000. Rows 80 and 75 meet at 77 after
// integer division, so 77 gives 75 and 78 gives 80.
INSTANTIATE_TEST_SUITE_P(
    Cases, MainTableLookup,
    ::testing::Values(Lookup{9600, TRUE, 9600, 58}, Lookup{250000, TRUE, 256000, 37},
                      Lookup{900, TRUE, 600, 71},           // half-way goes to the lower row
                      Lookup{20000000, TRUE, 12000000, 0},  // above the first row
                      Lookup{10000001, TRUE, 12000000, 0}, Lookup{10000000, TRUE, 8000000, 1},
                      Lookup{0, TRUE, 0, 78},  // the closing row matches exactly
                      Lookup{1, TRUE, 0, 78}, Lookup{36, TRUE, 0, 78},
                      Lookup{37, FALSE, 37, 0},  // midpoint of 75 and 0: no row
                      Lookup{38, TRUE, 75, 77}, Lookup{77, TRUE, 75, 77},
                      Lookup{78, TRUE, 80, 76}));

// Runs the same checks over both tables through a function pointer: a row's rate must find that
// row, a midpoint the lower row, and one above the midpoint the upper row. The midpoint next to
// the closing row must find nothing.
TEST(RateTables, EveryRowFindsItselfAndEveryMidpointTheLowerRow) {
  struct Table {
    const BAUD_RATE_ROW* rows;
    ULONG count;
    BOOLEAN (*find)(PULONG, PULONG);
  };
  const Table tables[] = {{BaudRateTable, kBaudRateRows, SerialUSB_FindBaudRateIndex},
                          {AltBaudRateTable, kAltBaudRateRows, SerialUSB_FindBaudRateIndexAlt}};
  for (const Table& t : tables) {
    EXPECT_EQ(t.rows[t.count].Rate, 0u);
    EXPECT_EQ(t.rows[t.count].Code, 0u);
    // Includes the closing row at index count, which rate 0 must find like any other.
    for (ULONG i = 0; i <= t.count; ++i) {
      ULONG rate = t.rows[i].Rate;
      ULONG row = 999;
      ASSERT_TRUE(t.find(&rate, &row));
      EXPECT_EQ(row, i);
      if (i == t.count) break;
      EXPECT_GT(t.rows[i].Rate, t.rows[i + 1].Rate) << "sorted by falling rate at row " << i;
      EXPECT_NE(t.rows[i].Code & 0x80000000u, 0u) << "row " << i << " carries a divisor code";
      const ULONG middle = (t.rows[i].Rate + t.rows[i + 1].Rate) / 2;
      ULONG atMiddle = middle;
      // Between the last real rate and 0 the midpoint belongs to no row; in the main table that is
      // 75 / 2 = 37.
      if (i + 1 == t.count) {
        EXPECT_FALSE(t.find(&atMiddle, &row)) << "the midpoint above the closing row";
        continue;
      }
      ASSERT_TRUE(t.find(&atMiddle, &row));
      EXPECT_EQ(row, i + 1) << "midpoint " << middle;
      ULONG above = middle + 1;
      // With neighbours one apart, such as 101 and 100, the midpoint is 100 and one above it is
      // the upper row itself, already checked.
      if (above < t.rows[i].Rate) {
        ASSERT_TRUE(t.find(&above, &row));
        EXPECT_EQ(row, i) << "just above midpoint " << middle;
      }
    }
  }
  // Pins the codes of two rows, both for 256000, since the loop checks only the top bit of a
  // rate's code.
  EXPECT_EQ(BaudRateTable[37].Code, 0x8000045Du);
  EXPECT_EQ(AltBaudRateTable[11].Code, 0x800102F0u);
}

TEST(RateTables, SettableRatesCarryTheirBitsAndCloseWithUser) {
  ULONG bits = 0;
  for (ULONG i = 0; i < kSettableBaudRows; ++i) {
    EXPECT_EQ(bits & SettableBaudTable[i].Bit, 0u) << "bit used twice at row " << i;
    bits |= SettableBaudTable[i].Bit;
  }
  EXPECT_EQ(bits, 0x0007FFFFu);  // the nineteen standard bits, each once
  // A whole number has to represent 134.5 baud here, so the row holds it rounded up.
  EXPECT_EQ(SettableBaudTable[2].Rate, 135u);
  EXPECT_EQ(SettableBaudTable[2].Bit, SERIAL_BAUD_134_5);
  EXPECT_EQ(SettableBaudTable[kSettableBaudRows].Rate, 0xFFFFFFFFu);
  EXPECT_EQ(SettableBaudTable[kSettableBaudRows].Bit, SERIAL_BAUD_USER);
}

// ---- Range check ----

struct Range {
  LONG type;
  ULONG rate;
  NTSTATUS status;
};

class RangeCheck : public ::testing::TestWithParam<Range> {};

// Needs no chip or machine: a zeroed extension with only its type set is enough for the check.
TEST_P(RangeCheck, RefusesOutOfRangeRatesByChipType) {
  SERIAL_DEVICE_EXTENSION ext{};
  ext.DriverType = GetParam().type;
  EXPECT_EQ(SerialUSB_CheckBaudRateRange(&ext, GetParam().rate), GetParam().status);
}

// The cases sit close to the limits: type 0 refuses 74 and accepts 75, type 2 accepts 6000000 and
// refuses 6000001. Type 3 still takes 115201, while types 7 and 14 refuse 115202.
INSTANTIATE_TEST_SUITE_P(
    Cases, RangeCheck,
    ::testing::Values(
        Range{0, 74, STATUS_INVALID_PARAMETER}, Range{0, 75, STATUS_SUCCESS},
        Range{0, 12000000, STATUS_SUCCESS}, Range{4, 12000001, STATUS_INVALID_PARAMETER},
        Range{2, 20000000, STATUS_INVALID_PARAMETER}, Range{2, 6000000, STATUS_SUCCESS},
        Range{2, 6000001, STATUS_INVALID_PARAMETER}, Range{5, 6000001, STATUS_INVALID_PARAMETER},
        Range{5, 12000000, STATUS_INVALID_PARAMETER}, Range{6, 12000000, STATUS_SUCCESS},
        Range{3, 115201, STATUS_SUCCESS}, Range{3, 230400, STATUS_INVALID_PARAMETER},
        Range{7, 115202, STATUS_INVALID_PARAMETER}, Range{14, 115202, STATUS_INVALID_PARAMETER},
        Range{8, 230400, STATUS_SUCCESS}, Range{10, 12000000, STATUS_SUCCESS}));

// ---- What SerialUSB_SetBaud sends ----

struct RateCase {
  int type;
  ULONG requested;
  // Either the plain rate or a table code with the top bit set, such as 0x80000468 for 230400 on
  // type 2.
  uint32_t dte_rate;  // dwDTERate on the wire
  ULONG current;      // CurrentBaud afterwards, and the rate the chip runs at
};

// Test names must be unique within the suite, so a type and requested rate may appear together
// only once.
std::string RateCaseName(const ::testing::TestParamInfo<RateCase>& info) {
  return "Type" + std::to_string(info.param.type) + "_" + std::to_string(info.param.requested);
}

class SetBaud : public ::testing::TestWithParam<RateCase> {};

// Follows one rate through driver and chip model: the request on the wire, the rate the driver
// stores and the rate the model runs at must agree. A code such as 0x8000045D therefore has to
// give the same 256000 in the model that CurrentBaud holds.
TEST_P(SetBaud, SendsTheChipTypesFormOfTheRate) {
  const RateCase c = GetParam();
  ChipPort s(c.type);
  ASSERT_NE(s.port, nullptr);
  ASSERT_EQ(s.port->DriverType, c.type);
  EXPECT_EQ(SerialUSB_SetBaud(s.port, c.requested), STATUS_SUCCESS);
  const auto sent = s.LineCodingRequests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].setup.wValue, 0);
  EXPECT_EQ(sent[0].setup.wIndex, s.port->UART_Interface_wIndex);
  // A CDC line coding is seven bytes: a four-byte rate, then stop bits, parity and data bits.
  EXPECT_EQ(sent[0].setup.wLength, 7);
  EXPECT_EQ(ChipPort::DteRate(sent[0]), c.dte_rate) << std::hex << ChipPort::DteRate(sent[0]);
  EXPECT_EQ(s.port->CurrentBaud, c.current);
  EXPECT_EQ(s.port->WmiCommData.BaudRate, c.current);
  EXPECT_FALSE(s.port->UseExtBaud);
  ASSERT_FALSE(s.chip.log().line_codings.empty()) << "the chip refused the line coding";
  EXPECT_EQ(s.chip.log().line_codings.back().effective_rate, c.current);
}

// Rounding and wire form both depend on the type. Type 8 turns 250000 into 256000 and sends a
// code, type 7 turns 2000 into 1800 and sends it plain, and type 5 limits 12000000 to 6000000.
INSTANTIATE_TEST_SUITE_P(
    ChipTypes, SetBaud,
    ::testing::Values(RateCase{2, 9600, 9600, 9600}, RateCase{2, 230400, 0x80000468, 230400},
                      RateCase{0, 230400, 230400, 230400}, RateCase{1, 230400, 230400, 230400},
                      RateCase{2, 250000, 0x8000045D, 256000}, RateCase{2, 900, 600, 600},
                      RateCase{2, 20000000, 0x80001040, 12000000},
                      // clamps of the 115,200 chips
                      RateCase{3, 230400, 115200, 115200}, RateCase{7, 921600, 115200, 115200},
                      RateCase{14, 460800, 115200, 115200},
                      // type 10 sends the rate as asked
                      RateCase{10, 250000, 250000, 250000}, RateCase{10, 1000001, 1000001, 1000001},
                      // standard rates plain, others as codes, on types 4, 7, 8, 9, 14
                      RateCase{7, 2400, 0x80000C28, 2400}, RateCase{7, 2000, 1800, 1800},
                      RateCase{8, 2400, 2400, 2400}, RateCase{8, 250000, 0x8000045D, 256000},
                      RateCase{4, 56000, 0x8000066B, 56000}, RateCase{4, 115200, 115200, 115200},
                      RateCase{9, 3600, 3600, 3600}, RateCase{9, 10400, 0x80000890, 10400},
                      RateCase{14, 2400, 2400, 2400}, RateCase{14, 14400, 14400, 14400},
                      // the Alt table on types 5 and 6
                      RateCase{6, 256000, 0x800102F0, 256000}, RateCase{6, 230400, 230400, 230400},
                      RateCase{6, 250000, 0x800102F0, 256000}, RateCase{6, 110, 0x8001A6A8, 110},
                      RateCase{6, 5787, 0x80014818, 5787}, RateCase{6, 500000, 460800, 460800},
                      RateCase{6, 12000000, 12000000, 12000000}, RateCase{5, 56000, 56000, 56000},
                      RateCase{5, 6000000, 6000000, 6000000},
                      RateCase{5, 12000000, 6000000, 6000000}),
    RateCaseName);

TEST(SetBaud, ClosingRowRatesAndTheRateNoRowTakes) {
  ChipPort s(2);
  ASSERT_NE(s.port, nullptr);
  EXPECT_EQ(SerialUSB_SetBaud(s.port, 36), STATUS_SUCCESS);
  EXPECT_EQ(s.port->CurrentBaud, 0u);
  EXPECT_EQ(SerialUSB_SetBaud(s.port, 37), STATUS_SUCCESS);
  EXPECT_EQ(s.port->CurrentBaud, 37u);
  EXPECT_EQ(SerialUSB_SetBaud(s.port, 38), STATUS_SUCCESS);
  EXPECT_EQ(s.port->CurrentBaud, 75u);
  const auto sent = s.LineCodingRequests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(ChipPort::DteRate(sent[0]), 0u);   // the closing row: rate 0 stops the bit clock
  EXPECT_EQ(ChipPort::DteRate(sent[1]), 37u);  // no row: sent as asked
  EXPECT_EQ(ChipPort::DteRate(sent[2]), 75u);
}

TEST(SetBaud, RateZeroAndRaisedLevelChangeNothing) {
  ChipPort s(2);
  ASSERT_NE(s.port, nullptr);
  ASSERT_EQ(SerialUSB_SetBaud(s.port, 9600), STATUS_SUCCESS);
  s.Mark();
  // A request for 0 sends nothing, unlike 36 in the test above, which is rounded to 0 and sent.
  EXPECT_EQ(SerialUSB_SetBaud(s.port, 0), STATUS_SUCCESS);
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  // Kept in a variable so that the check runs after the level is lowered again.
  const NTSTATUS raised = SerialUSB_SetBaud(s.port, 19200);
  KeLowerIrql(old);
  EXPECT_EQ(raised, STATUS_SUCCESS);
  EXPECT_TRUE(s.Requests().empty());
  EXPECT_EQ(s.port->CurrentBaud, 9600u);
}

TEST(SetBaud, WaitsTenMillisecondsAfterTheChange) {
  ChipPort s(2);
  ASSERT_NE(s.port, nullptr);
  const machine::Ticks start = s.bench.machine.Now();
  ASSERT_EQ(SerialUSB_SetBaud(s.port, 9600), STATUS_SUCCESS);
  const auto sent = s.LineCodingRequests();
  ASSERT_EQ(sent.size(), 1u);
  // Measured from the request's own time to the return of the call, so the wait must come after
  // sending.
  EXPECT_GE(s.bench.machine.Now() - sent[0].time, machine::Milliseconds(10));
  EXPECT_GE(sent[0].time, start);
}

struct BulkCase {
  int type;
  ULONG rate;
  ULONG max_bulk_out;
};

class MaxBulkOut : public ::testing::TestWithParam<BulkCase> {};

TEST_P(MaxBulkOut, FollowsChipTypeAndRate) {
  ChipPort s(GetParam().type);
  ASSERT_NE(s.port, nullptr);
  ASSERT_EQ(SerialUSB_SetBaud(s.port, GetParam().rate), STATUS_SUCCESS);
  EXPECT_EQ(s.port->MaxBulkOutLength, GetParam().max_bulk_out);
}

// Types 2 and 10 have 4096 at 115200 but 256 at 57600 and 100000. Type 0 stays at 256 even at
// 230400, and type 1 at 115200.
INSTANTIATE_TEST_SUITE_P(Cases, MaxBulkOut,
                         ::testing::Values(BulkCase{2, 115200, 4096}, BulkCase{2, 57600, 256},
                                           BulkCase{2, 921600, 4096}, BulkCase{0, 230400, 256},
                                           BulkCase{1, 115200, 256}, BulkCase{3, 230400, 4096},
                                           BulkCase{10, 115200, 4096}, BulkCase{10, 100000, 256}));

}  // namespace
}  // namespace vx::driver::test
