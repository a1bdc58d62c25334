// The next free COM number and the COM names read from SERIALCOMM: the lowest number from 3 up
// that no SERIALCOMM value names, whose ComDB bit is clear and that no link holds; only REG_SZ
// values "COM" + one to three digits count. The port under test is present as COM3.
#include "renaming_bench.h"
#include "vendor/vendor.h"

namespace vx::driver::test {
namespace {

struct SerialCommValue {
  const char* name;
  uint32_t type;
  std::vector<uint8_t> data;
};

std::vector<uint8_t> Utf16(const std::string& text, bool terminated = true) {
  std::vector<uint8_t> out;
  for (char c : text) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  if (terminated) out.insert(out.end(), {0, 0});
  return out;
}

struct NextCase {
  const char* what;
  std::vector<SerialCommValue> before;  // seeded before the port's own value (COM3)
  std::vector<SerialCommValue> after;   // seeded after it
  std::vector<uint32_t> comdb_extra;    // numbers marked in ComDB besides COM3
  std::vector<uint32_t> links;          // \GLOBAL??\COMn links besides COM3
  bool delete_serialcomm = false;
  uint32_t expected;  // 0: none is left
};

SerialCommValue Sz(const char* name, const std::string& text) {
  return {name, REG_SZ, Utf16(text)};
}

class NextFreeComNumber : public testing::TestWithParam<NextCase> {};

TEST_P(NextFreeComNumber, IsTheLowestFreeFromThree) {
  const NextCase& c = GetParam();
  DriverBench bench;
  kernel::Registry& hive = bench.registry();
  for (const SerialCommValue& v : c.before) hive.SetValue(kDeviceMap, v.name, v.type, v.data);
  PlugWish(bench, {});
  bench.Settle();
  PSERIAL_DEVICE_EXTENSION port = bench.Port(u"\\Device\\VornelixSerial0");
  ASSERT_NE(port, nullptr);
  for (const SerialCommValue& v : c.after) hive.SetValue(kDeviceMap, v.name, v.type, v.data);
  io::ComDb db(bench.machine);
  for (uint32_t n : c.comdb_extra) {
    ASSERT_TRUE(db.Claim(n)) << n;
  }
  for (uint32_t n : c.links) {
    const std::string name = "\\GLOBAL??\\COM" + std::to_string(n);
    ASSERT_EQ(bench.names().CreateSymbolicLink(std::u16string(name.begin(), name.end()),
                                               u"\\Device\\Elsewhere"),
              STATUS_SUCCESS);
  }
  if (c.delete_serialcomm) {
    ASSERT_TRUE(hive.DeleteKey(kDeviceMap));
  }
  const std::vector<uint8_t> comdb_before = *hive.GetBinary(kArbiter, "ComDB");

  port->NextTargetCOMNnumber = 77;
  const NTSTATUS status = Serial_AddNextActiveCOMNumber(port);
  if (c.expected == 0) {
    EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(port->NextTargetCOMNnumber, 77u);
  } else {
    ASSERT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(port->NextTargetCOMNnumber, c.expected);
    const std::string expected = "COM" + std::to_string(c.expected);
    EXPECT_EQ(std::u16string(port->NewPortName.Buffer, port->NewPortName.Length / 2),
              std::u16string(expected.begin(), expected.end()));
  }
  // Choosing writes nothing.
  EXPECT_EQ(hive.GetBinary(kArbiter, "ComDB"), comdb_before);
}

std::vector<uint32_t> AllFrom(uint32_t first, uint32_t last) {
  std::vector<uint32_t> out;
  for (uint32_t n = first; n <= last; ++n) out.push_back(n);
  return out;
}

// Each case names what the first-written rule (the last value enumerated, plus one; 10 when
// SERIALCOMM cannot be opened) gave.
INSTANTIATE_TEST_SUITE_P(
    Cases, NextFreeComNumber,
    testing::Values(
        NextCase{"COM3 then COM12 (was 13)", {}, {Sz("\\Device\\A", "COM12")}, {}, {}, false, 4},
        NextCase{"COM12 then COM3 (was 4)", {Sz("\\Device\\A", "COM12")}, {}, {}, {}, false, 4},
        NextCase{
            "COM4 then COM3 (was 4, taken)", {Sz("\\Device\\A", "COM4")}, {}, {}, {}, false, 5},
        NextCase{"ComDB bit of COM4 set", {}, {}, {4, 5}, {}, false, 6},
        NextCase{"link COM4 held", {}, {}, {}, {4}, false, 5},
        NextCase{"SERIALCOMM cannot be opened (was 10)", {}, {}, {}, {}, true, 4},
        NextCase{"COM1234 is no COM name (was read as 123)",
                 {},
                 {Sz("\\Device\\A", "COM1234"), Sz("\\Device\\B", "COM4")},
                 {},
                 {},
                 false,
                 5},
        NextCase{
            "short, odd and non-string values are skipped",
            {},
            {Sz("\\Device\\A", "COM"), Sz("\\Device\\B", "C"), Sz("\\Device\\C", "LPT4"),
             Sz("\\Device\\D", "COM4x"), SerialCommValue{"\\Device\\E", REG_BINARY, Utf16("COM4")},
             SerialCommValue{"\\Device\\F", REG_SZ, Utf16("COM4", false)},
             SerialCommValue{"\\Device\\G", REG_SZ, {'C', 0, 'O'}}},
            {},
            {},
            false,
            5},
        NextCase{"COM123 (three digits) counts",
                 {},
                 {Sz("\\Device\\A", "COM123")},
                 AllFrom(4, 122),
                 {},
                 false,
                 124},
        NextCase{"none left", {}, {}, AllFrom(4, 256), {}, false, 0}),
    [](const testing::TestParamInfo<NextCase>& info) {
      return "Case" + std::to_string(info.index);
    });

// SERIALCOMM with no values at all still gives a number (never an empty port name).
TEST(NextFreeComNumberEmpty, NoValuesStillChoosesANumber) {
  DriverBench bench;
  PlugWish(bench, {});
  bench.Settle();
  PSERIAL_DEVICE_EXTENSION port = bench.Port(u"\\Device\\VornelixSerial0");
  ASSERT_NE(port, nullptr);
  kernel::Registry& hive = bench.registry();
  for (const std::string& name : hive.ValueNames(kDeviceMap)) hive.DeleteValue(kDeviceMap, name);
  ASSERT_EQ(Serial_AddNextActiveCOMNumber(port), STATUS_SUCCESS);
  EXPECT_EQ(port->NextTargetCOMNnumber, 4u);  // COM3: its bit and its link
}

// A COM name taken at device creation: the port gets the lowest free number at its first start,
// cycles once and comes back under it; the number it was given stays marked for the link's owner.
TEST(NextFreeComNumberEndToEnd, TakenNameAtCreationRenamesOnce) {
  DriverBench bench;
  ASSERT_EQ(bench.names().CreateSymbolicLink(u"\\GLOBAL??\\COM3", u"\\Device\\Elsewhere"),
            STATUS_SUCCESS);
  PlugWish(bench, {});
  bench.Settle();
  EXPECT_EQ(bench.registry().GetString(ParametersKey(u"VX000001"), "PortName"), "COM4");
  EXPECT_EQ(bench.Resolve(u"\\DosDevices\\COM4"), u"\\Device\\VornelixSerial1");
  EXPECT_EQ(bench.registry().GetString(kDeviceMap, "\\Device\\VornelixSerial1"), "COM4");
  EXPECT_EQ(ComDbNumbers(bench.registry()), (std::vector<uint32_t>{3, 4}));
  EXPECT_EQ(SerialDeviceCount, 2u);
}

}  // namespace
}  // namespace vx::driver::test
