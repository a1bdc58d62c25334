// The RTS-to-CTS round trip as the chip and the clock show it: the time-outs a type-4 port's
// modem applications set start it; RTS is lowered, and raised again at the next UART state; each
// phase lasts until the next UART state, which the far end's turnaround and the interrupt pipe's
// 1 ms polling place in time; the round trip is the longer phase plus 500 us, at most 5000 us.
#include <algorithm>
#include <string>
#include <vector>

#include "chip_port.h"
#include "win32/windows.h"

namespace vx::driver::test {
namespace {

using machine::Microseconds;
using machine::Milliseconds;
using machine::Ticks;

// On the far end CTS follows RTS, each edge after its own delay.
class RtsToCts : public hardware::LineAttachment {
 public:
  RtsToCts(machine::Machine& machine, hardware::SerialConnector& line)
      : machine_(machine), line_(line) {
    line_.Attach(this);
  }
  ~RtsToCts() override {
    for (uint64_t id : events_) machine_.CancelEvent(id);
    line_.Attach(nullptr);
  }
  RtsToCts(const RtsToCts&) = delete;
  RtsToCts& operator=(const RtsToCts&) = delete;

  void SetDelays(Ticks falling, Ticks rising) {
    falling_ = falling;
    rising_ = rising;
  }

  void Transmitted(const hardware::LineChar&) override {}
  void BreakChanged(bool) override {}
  void OutputsChanged(const hardware::ModemOutputs& outputs) override {
    if (outputs.rts == rts_) return;
    rts_ = outputs.rts;
    const bool cts = outputs.rts;
    events_.push_back(machine_.ScheduleEvent(
        machine_.Now() + (cts ? rising_ : falling_), [this, cts] { line_.SetInputs({.cts = cts}); },
        "cts follows rts"));
  }

 private:
  machine::Machine& machine_;
  hardware::SerialConnector& line_;
  Ticks falling_ = 0;
  Ticks rising_ = 0;
  bool rts_ = false;
  std::vector<uint64_t> events_;
};

struct RoundTripCase {
  const char* name;
  Ticks frame_offset;  // where in a bus frame the time-outs are set
  Ticks falling;       // the far end's delays
  Ticks rising;
  ULONG low, high;  // the round trip, microseconds
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class RtsCtsRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// The time-outs start the measurement at 700 us into a frame. CTS falls after the far end's delay
// and the next poll reports it: phase 1 lasts until then. Phase 2 starts with that report and
// lasts whole polls (1 ms each) until CTS has risen.
TEST_P(RtsCtsRoundTrip, IsTheLongerPhasePlus500UsAtMost5000) {
  const RoundTripCase& c = GetParam();
  ChipPort s(4);
  ASSERT_NE(s.port, nullptr);
  machine::Machine& m = s.bench.machine;
  RtsToCts farEnd(m, s.chip.line());
  HANDLE handle =
      CreateFileA("COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  m.RunFor(Milliseconds(20));
  ASSERT_TRUE(s.chip.line().outputs().rts);
  ASSERT_EQ(s.port->RtsCtsRoundTrip, 0u);
  farEnd.SetDelays(c.falling, c.rising);

  const Ticks frame = Milliseconds(1);
  m.RunFor(frame - m.Now() % frame + c.frame_offset);
  const Ticks issued = m.Now();
  const size_t firstRecord = s.bench.bus().log().records().size();
  SERIAL_TIMEOUTS timeouts{100, 0, 100, 0, 100};
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(handle, IOCTL_SERIAL_SET_TIMEOUTS, &timeouts, sizeof(timeouts),
                              nullptr, 0, &returned, nullptr))
      << GetLastError();
  m.RunFor(Milliseconds(20));

  // RTS lowered, then raised again.
  std::vector<const hardware::ControlRecord*> lines;
  for (const hardware::ControlRecord& r : s.chip.log().controls) {
    if (r.time >= issued && r.setup.bmRequestType == 0x21 && r.setup.bRequest == 0x22) {
      lines.push_back(&r);
    }
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]->setup.wValue & 0x02, 0);
  EXPECT_EQ(lines[1]->setup.wValue & 0x02, 0x02);
  EXPECT_TRUE(s.chip.line().outputs().rts);
  // The two UART states that ended the phases.
  std::vector<Ticks> reports;
  const auto& records = s.bench.bus().log().records();
  for (size_t i = firstRecord; i < records.size(); ++i) {
    if (records[i].endpoint == s.chip.profile().interrupt_endpoint && records[i].completed >= 0) {
      reports.push_back(records[i].completed);
    }
  }
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_FALSE(s.port->RtsCtsPhase1);
  EXPECT_FALSE(s.port->RtsCtsPhase2);

  // Phase 1: from before RTS was lowered to the first report, which comes before RTS is raised.
  // Phase 2: from the first report (before RTS is raised) to the second report; the completion
  // that takes a report runs as it arrives (a few counter reads later).
  const Ticks slack = Microseconds(20);
  const ULONG us = machine::kTicksPerMicrosecond;
  EXPECT_GE(s.port->RtsCtsTime1, (reports[0] - lines[0]->time) / us);
  EXPECT_LE(s.port->RtsCtsTime1, (lines[1]->time - issued) / us);
  EXPECT_GE(s.port->RtsCtsTime2, (reports[1] - lines[1]->time) / us);
  EXPECT_LE(s.port->RtsCtsTime2, (reports[1] + slack - reports[0]) / us);
  const ULONG longer = std::max(s.port->RtsCtsTime1, s.port->RtsCtsTime2);
  EXPECT_EQ(s.port->RtsCtsRoundTrip, std::min<ULONG>(longer + 500, 5000));
  EXPECT_GE(s.port->RtsCtsRoundTrip, c.low);
  EXPECT_LE(s.port->RtsCtsRoundTrip, c.high);

  // Later UART states start nothing again.
  s.chip.line().SetInputs({.cts = true, .dsr = true});
  m.RunFor(Milliseconds(5));
  EXPECT_EQ(s.chip.log().Controls(0x21, 0x22).back().time, lines[1]->time);
  EXPECT_TRUE(CloseHandle(handle));
}

INSTANTIATE_TEST_SUITE_P(
    Phases, RtsCtsRoundTrip,
    ::testing::Values(
        // About 300 us, then one poll of 1000 us: 1500.
        RoundTripCase{"Phase2Longer", Microseconds(700), 0, 0, 1480, 1560},
        // About 2300 us, then 1000 us: 2800.
        RoundTripCase{"Phase1Longer", Microseconds(700), Microseconds(1700), 0, 2780, 2860},
        // About 300 us, then two polls: 2500.
        RoundTripCase{"Phase2TwoPolls", Microseconds(700), 0, Microseconds(1500), 2480, 2560},
        // About 6300 us: capped.
        RoundTripCase{"Capped", Microseconds(700), Microseconds(5700), 0, 5000, 5000}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace vx::driver::test
