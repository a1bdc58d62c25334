// The extra rates of "ExtBaudrate": parsing well-formed and malformed values without leaving the
// string or a field, reading the value at driver entry, and its use by the rate rules.
#include <string>
#include <vector>

#include "chip/rate_tables.h"
#include "chip_port.h"
#include "io/driver_loader.h"

namespace vx::driver::test {
namespace {

// The narrow and wide constants spell the same path because the registry model takes the narrow
// one and the driver call takes a UNICODE_STRING. If they differed, the tests would set a value
// under one key and read another, where it is absent.
constexpr char kServiceKey[] = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\QVUART64";
constexpr char16_t kServiceKeyW[] =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\QVUART64";
// 500,000 with code 0x80000040 and 750,000 with code 0x80000048, written in decimal.
constexpr char kTwoRates[] = "500000,2147483712 750000,2147483720";

// Builds n well-formed entries joined by single spaces, with none at the end. Entry i has rate i *
// 1000 and code 0x80000000 + i, so Entries(2) is "1000,2147483649 2000,2147483650".
std::string Entries(int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) {
    if (i > 1) text += ' ';
    text += std::to_string(i * 1000) + "," + std::to_string(2147483648u + i);
  }
  return text;
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores. The rows are the whole expected list, which is empty for every format error.
struct ParseCase {
  const char* name;
  std::string text;
  EXT_BAUD_FORMAT format;
  std::vector<BAUD_RATE_ROW> rows;
};

class ParseExtBaudrate : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseExtBaudrate, ParsesWithinTheStringAndItsFields) {
  const ParseCase& c = GetParam();
  // An exact-size copy without terminator: reading past it is reading past the value.
  std::vector<char> text(c.text.begin(), c.text.end());
  EXT_BAUD_RATE_TABLE table;
  // A count no case expects, so a parser that returns without setting it fails, even where the
  // expected list is empty.
  table.Count = 77;
  EXPECT_EQ(SerialUSB_ParseExtBaudrate(text.data(), static_cast<ULONG>(text.size()), &table),
            c.format);
  // This must stop the test on a mismatch, because the loop below indexes the table by the
  // expected row count.
  ASSERT_EQ(table.Count, c.rows.size());
  for (size_t i = 0; i < c.rows.size(); ++i) {
    EXPECT_EQ(table.Rows[i].Rate, c.rows[i].Rate) << "row " << i;
    EXPECT_EQ(table.Rows[i].Code, c.rows[i].Code) << "row " << i;
  }
}

// A rate field runs to a comma and a code field to a space or the end, which decides the error
// number: in "600,5,700,6" the code is "5,700,6", error 2, while in "600,5  700,6" the second
// space starts a rate that is no number, error 1. The embedded NUL needs the explicit length 12 (5
// characters, the NUL, 6 more), as a plain literal would end at the NUL. Text after the tenth
// entry is not judged, so its garbage is no error.
INSTANTIATE_TEST_SUITE_P(
    Values, ParseExtBaudrate,
    ::testing::Values(
        ParseCase{"Empty", "", ExtBaudFormatOk, {}},
        ParseCase{
            "TwoRates", kTwoRates, ExtBaudFormatOk, {{500000, 0x80000040}, {750000, 0x80000048}}},
        ParseCase{"TrailingSpace", "600,5 ", ExtBaudFormatOk, {{600, 5}}},
        ParseCase{"LargestCode", "1,4294967295", ExtBaudFormatOk, {{1, 0xFFFFFFFF}}},
        ParseCase{"TwentyCharacterFields",
                  "00000000000000500000,00000000000000000007",
                  ExtBaudFormatOk,
                  {{500000, 7}}},
        ParseCase{"TenthEntryStops",
                  Entries(10) + " 11000,1 garbage",
                  ExtBaudFormatOk,
                  {{1000, 0x80000001},
                   {2000, 0x80000002},
                   {3000, 0x80000003},
                   {4000, 0x80000004},
                   {5000, 0x80000005},
                   {6000, 0x80000006},
                   {7000, 0x80000007},
                   {8000, 0x80000008},
                   {9000, 0x80000009},
                   {10000, 0x8000000A}}},
        ParseCase{
            "EndsAtEmbeddedNul", std::string("600,5\0 700,6", 12), ExtBaudFormatOk, {{600, 5}}},
        // "ExtBaudrate format ERROR - 1": no comma after the rate within 21 characters
        ParseCase{"RateWithoutComma", "500000", ExtBaudFormatError1, {}},
        ParseCase{"RateOfTwentyOneCharacters", "000000000000000500000,7", ExtBaudFormatError1, {}},
        ParseCase{"LongGarbage", std::string(100000, '9'), ExtBaudFormatError1, {}},
        ParseCase{"EmptyRate", ",5", ExtBaudFormatError1, {}},
        ParseCase{"RateNotANumber", "fast,5", ExtBaudFormatError1, {}},
        ParseCase{"RateTooLarge", "4294967296,5", ExtBaudFormatError1, {}},
        ParseCase{"DoubleSpace", "600,5  700,6", ExtBaudFormatError1, {}},
        ParseCase{"ErrorAfterGoodEntriesEmptiesTheList", "600,5 700", ExtBaudFormatError1, {}},
        // "ExtBaudrate format ERROR - 2": no space or end after the code within 21 characters
        ParseCase{
            "CodeOfTwentyOneCharacters", "600,000000000000000000007", ExtBaudFormatError2, {}},
        ParseCase{"CodeRunsIntoNextEntry", "600,5,700,6", ExtBaudFormatError2, {}},
        ParseCase{"EmptyCode", "600,", ExtBaudFormatError2, {}},
        ParseCase{"CodeNotANumber", "600,0x80000040", ExtBaudFormatError2, {}},
        ParseCase{"CodeTooLarge", "600,99999999999", ExtBaudFormatError2, {}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// A null pointer wins over the length of 10 passed with it: the result is an empty list and no
// format error, and the old count of 3 is overwritten.
TEST(ParseExtBaudrateText, NullTextGivesAnEmptyList) {
  EXT_BAUD_RATE_TABLE table;
  table.Count = 3;
  EXPECT_EQ(SerialUSB_ParseExtBaudrate(nullptr, 10, &table), ExtBaudFormatOk);
  EXPECT_EQ(table.Count, 0u);
}

// The rates land in the global ExtBaudRateTable, not in the return value. The caller needs a live
// bench, whose registry is read. The UNICODE_STRING only points at the constant, which outlives
// the call.
NTSTATUS ReadFromServiceKey() {
  UNICODE_STRING path;
  RtlInitUnicodeString(&path, kServiceKeyW);
  return SerialUSB_RegReadExtBaudrate(&path);
}

TEST(ExtBaudrateRegistry, DriverEntryReadsTheServiceKey) {
  machine::Machine m;
  // The value must be in place before the load, since driver entry is what reads it.
  m.Component<kernel::Registry>().SetString(kServiceKey, "ExtBaudrate", kTwoRates);
  PDRIVER_OBJECT driver = nullptr;
  ASSERT_EQ(io::LoadDriver(u"QVUART64", DriverEntry, &driver), STATUS_SUCCESS);
  ASSERT_EQ(ExtBaudRateTable.Count, 2u);
  EXPECT_EQ(ExtBaudRateTable.Rows[1].Rate, 750000u);
  EXPECT_EQ(ExtBaudRateTable.Rows[1].Code, 0x80000048u);
  // Neither row has index 9, so the check for 1 proves that the lookup wrote the index.
  ULONG index = 9;
  EXPECT_TRUE(SerialUSB_FindAvailExtBaudRate(750000, &index));
  EXPECT_EQ(index, 1u);
  EXPECT_FALSE(SerialUSB_FindAvailExtBaudRate(750001, &index)) << "no rounding";
  io::UnloadDriver(driver);
}

TEST(ExtBaudrateRegistry, MissingMalformedAndMistypedValuesLeaveNoRates) {
  DriverBench bench;
  kernel::Registry& registry = bench.registry();
  registry.SetString(kServiceKey, "ExtBaudrate", kTwoRates);
  // Filling the table first makes the zero count after the malformed value show that old rates are
  // dropped, not just that none were added.
  ASSERT_EQ(ReadFromServiceKey(), STATUS_SUCCESS);
  ASSERT_EQ(ExtBaudRateTable.Count, 2u);

  // The first rate has no comma after it, which is a format error. The read still reports success,
  // so a malformed value shows only in the empty table.
  registry.SetString(kServiceKey, "ExtBaudrate", "500000 750000");
  EXPECT_EQ(ReadFromServiceKey(), STATUS_SUCCESS);
  EXPECT_EQ(ExtBaudRateTable.Count, 0u);

  registry.SetString(kServiceKey, "ExtBaudrate", "");
  EXPECT_EQ(ReadFromServiceKey(), STATUS_SUCCESS);
  EXPECT_EQ(ExtBaudRateTable.Count, 0u);

  // A value of the wrong type is the one case here whose status is a failure; the table is emptied
  // all the same.
  registry.SetDword(kServiceKey, "ExtBaudrate", 500000);
  EXPECT_FALSE(NT_SUCCESS(ReadFromServiceKey()));
  EXPECT_EQ(ExtBaudRateTable.Count, 0u);

  // The table is filled again so that the read of a key without the value has something to clear.
  registry.SetString(kServiceKey, "ExtBaudrate", kTwoRates);
  ASSERT_EQ(ReadFromServiceKey(), STATUS_SUCCESS);
  UNICODE_STRING missing;
  RtlInitUnicodeString(&missing, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services");
  EXPECT_EQ(SerialUSB_RegReadExtBaudrate(&missing), STATUS_SUCCESS)
      << "an absent value is no error";
  EXPECT_EQ(ExtBaudRateTable.Count, 0u);
}

// When an extra rate is used, dte_rate is its code while current stays the rate asked for: 750000
// sends 0x80000048 and leaves CurrentBaud at 750000. Otherwise both hold the standard rule's
// result.
struct ExtRateCase {
  int type;
  ULONG requested;
  uint32_t dte_rate;
  BOOLEAN use_ext;
  ULONG current;
};

class ExtRateUse : public ::testing::TestWithParam<ExtRateCase> {};

TEST_P(ExtRateUse, ExtraRatesByChipType) {
  const ExtRateCase c = GetParam();
  ChipPort s(c.type);
  ASSERT_NE(s.port, nullptr);
  // The two rates of the example, and 9,600 with the code of 2,400 (0x80000C28): a code the
  // standard-rate rule would never send for 9,600.
  s.bench.registry().SetString(kServiceKey, "ExtBaudrate",
                               std::string(kTwoRates) + " 9600,2147486760");
  // The port comes first because its bench owns the registry; this read then replaces whatever
  // rates the table held.
  ASSERT_EQ(ReadFromServiceKey(), STATUS_SUCCESS);
  ASSERT_EQ(ExtBaudRateTable.Count, 3u);
  EXPECT_EQ(SerialUSB_SetBaud(s.port, c.requested), STATUS_SUCCESS);
  const auto sent = s.LineCodingRequests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(ChipPort::DteRate(sent[0]), c.dte_rate) << std::hex << ChipPort::DteRate(sent[0]);
  EXPECT_EQ(s.port->UseExtBaud, c.use_ext);
  EXPECT_EQ(s.port->CurrentBaud, c.current);
}

// Types 2, 3, 4 and 8 send the code. Types 0, 1 and 10 ignore the table even for a listed rate:
// type 1 sends 500000 itself, not 0x80000040. Type 6 sets UseExtBaud and yet sends 806400, so the
// flag alone does not prove that a code went out.
INSTANTIATE_TEST_SUITE_P(
    ChipTypes, ExtRateUse,
    ::testing::Values(ExtRateCase{2, 750000, 0x80000048, TRUE, 750000},
                      ExtRateCase{0, 750000, 806400, FALSE, 806400},
                      ExtRateCase{1, 500000, 500000, FALSE, 500000},
                      ExtRateCase{3, 9600, 0x80000C28, TRUE, 9600},
                      ExtRateCase{8, 9600, 0x80000C28, TRUE, 9600},
                      ExtRateCase{4, 500000, 0x80000040, TRUE, 500000},
                      ExtRateCase{7, 500000, 115200, FALSE, 115200},  // clamped before the lookup
                      ExtRateCase{10, 750000, 750000, FALSE, 750000},
                      ExtRateCase{6, 750000, 806400, TRUE, 806400}));  // the Alt table decides

}  // namespace
}  // namespace vx::driver::test
