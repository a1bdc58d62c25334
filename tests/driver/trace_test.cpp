// The driver's trace ring: the label and outcome of every vendor request, the failures the
// driver goes on after, and the ring's order and bound.
#include <algorithm>
#include <string>
#include <vector>

#include "chip/chip.h"
#include "driver_bench.h"
#include "hardware/faults.h"

namespace vx::driver::test {
namespace {

std::vector<SERIAL_TRACE_RECORD> ReadTrace() {
  std::vector<SERIAL_TRACE_RECORD> records(kTraceRecords + 8);
  records.resize(SerialTraceRead(records.data(), static_cast<ULONG>(records.size())));
  return records;
}

const SERIAL_TRACE_RECORD* Find(const std::vector<SERIAL_TRACE_RECORD>& records,
                                const std::string& text) {
  auto it = std::find_if(records.begin(), records.end(),
                         [&](const SERIAL_TRACE_RECORD& r) { return text == r.Text; });
  return it == records.end() ? nullptr : &*it;
}

TEST(DriverTrace, StartUpRecordsEachVendorRequestUnderItsLabel) {
  DriverBench bench;
  bench.Plug(hardware::profiles::QR());
  const auto records = ReadTrace();
  // The echo test writes 0xA5 to the chip-identity register, then clears it.
  const SERIAL_TRACE_RECORD* echo =
      Find(records, "SetVornelixChip: 40 01 0606 00A5 0 -> 0x00000000");
  ASSERT_NE(echo, nullptr);
  EXPECT_EQ(echo->Device, 0u);
  EXPECT_EQ(echo->Level, TraceLevelDetail);
  EXPECT_EQ(echo->Areas, TraceAreaVendor);
  EXPECT_NE(Find(records, "SetVornelixChip: 40 01 0606 0000 0 -> 0x00000000"), nullptr);
  EXPECT_NE(Find(records, "IsVX4810WTChip: C0 01 9797 0000 2 -> 0x00000000"), nullptr);
}

TEST(DriverTrace, FailedRequestsAndIgnoredFailuresAreErrors) {
  DriverBench bench;
  // Start-up goes on after the controller's initialisation fails to set the flow threshold.
  hardware::Chip& chip = bench.Plug(hardware::profiles::QR(), [](hardware::Chip& c) {
    c.faults().Add(
        hardware::ControlFault{{0x40, 0x01, 0x0B0B, std::nullopt}, hardware::FaultAction::kStall});
  });
  const auto startup = ReadTrace();
  const SERIAL_TRACE_RECORD* init = Find(startup, "flow threshold failed (0xC0000001), going on");
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(init->Level, TraceLevelError);
  EXPECT_EQ(init->Device, 0u);

  chip.faults().Add(
      hardware::ControlFault{{0x40, 0x01, 0x0B0B, std::nullopt}, hardware::FaultAction::kStall});
  PSERIAL_DEVICE_EXTENSION port = bench.Port(u"\\Device\\VornelixSerial0");
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(SerialUSB_SetFlowThreshold(port, 7), STATUS_UNSUCCESSFUL);
  const auto records = ReadTrace();
  ASSERT_FALSE(records.empty());
  const SERIAL_TRACE_RECORD& last = records.back();
  EXPECT_STREQ(last.Text, "SetFlowThreshold: 40 01 0B0B 0007 0 -> 0xC0000001");
  EXPECT_EQ(last.Level, TraceLevelError);
}

TEST(DriverTrace, TheRingKeepsTheMostRecentRecordsOldestFirst) {
  DriverBench bench;
  bench.Plug(hardware::profiles::QR());
  PSERIAL_DEVICE_EXTENSION port = bench.Port(u"\\Device\\VornelixSerial0");
  ASSERT_NE(port, nullptr);
  const ULONG extra = kTraceRecords + 3;
  for (ULONG i = 0; i < extra; ++i) {
    ASSERT_EQ(SerialUSB_SetFlowThreshold(port, static_cast<UCHAR>(i)), STATUS_SUCCESS);
  }
  const auto records = ReadTrace();
  ASSERT_EQ(records.size(), kTraceRecords);
  for (size_t i = 1; i < records.size(); ++i) {
    ASSERT_EQ(records[i].Sequence, records[i - 1].Sequence + 1);
    ASSERT_GE(records[i].Time, records[i - 1].Time);
  }
  EXPECT_STREQ(records.back().Text, "SetFlowThreshold: 40 01 0B0B 0002 0 -> 0x00000000");  // 514
  // The oldest kept record is the 512th before the newest.
  const UCHAR oldest = static_cast<UCHAR>(extra - kTraceRecords);
  char expected[kTraceTextBytes];
  std::snprintf(expected, sizeof(expected), "SetFlowThreshold: 40 01 0B0B %04X 0 -> 0x00000000",
                oldest);
  EXPECT_STREQ(records.front().Text, expected);
  // A reader asking for fewer gets the newest ones.
  SERIAL_TRACE_RECORD two[2];
  ASSERT_EQ(SerialTraceRead(two, 2), 2u);
  EXPECT_EQ(two[1].Sequence, records.back().Sequence);
  EXPECT_EQ(two[0].Sequence, records.back().Sequence - 1);
}

}  // namespace
}  // namespace vx::driver::test
