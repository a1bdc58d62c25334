// Reads under the read time-outs, as an application sees them: when a read
// completes, with which status and which bytes, for bytes already buffered and
// bytes the far end sends meanwhile.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "receive_port.h"

namespace vx::driver::test {
namespace {

using machine::Milliseconds;
using machine::Ticks;

// Bytes the far end starts sending `at` after the read is issued.
struct Burst {
  Ticks at = 0;
  std::string bytes;
};

struct TimeoutCase {
  std::string name;
  std::optional<SERIAL_TIMEOUTS> timeouts;  // none: those the open leaves (return at once)
  DWORD length = 0;
  std::string buffered;  // in the ring before the read
  std::optional<Burst> burst;
  std::optional<Ticks> cancel_at;  // the application cancels the read then
  NTSTATUS status = STATUS_SUCCESS;
  std::string data;
  // The completion window, from the read's issue, or from the end of the
  // burst's n-th character on the line when `after_char` is n.
  int after_char = 0;
  Ticks earliest = 0;
  Ticks latest = 0;
};

void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }

constexpr SERIAL_TIMEOUTS Timeouts(ULONG interval, ULONG multiplier, ULONG constant) {
  return {interval, multiplier, constant, 0, 0};
}

class ReadTimeouts : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(ReadTimeouts, CompleteWhenAndWithWhatTheTimeoutsSay) {
  const TimeoutCase& c = GetParam();
  ReceivePort p(hardware::profiles::QR());
  ASSERT_NE(p.port, nullptr);
  machine::Machine& m = p.bench.machine;
  HANDLE handle = p.Open(FILE_FLAG_OVERLAPPED);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  if (c.timeouts) {
    ASSERT_TRUE(ReceivePort::SetTimeouts(handle, *c.timeouts)) << GetLastError();
  }
  if (!c.buffered.empty()) {
    p.peer->Send(c.buffered);
    m.RunFor(p.CharTime() * static_cast<Ticks>(c.buffered.size()) + Milliseconds(2));
  }

  const Ticks issue = m.Now();
  if (c.burst) {
    const std::string& bytes = c.burst->bytes;
    p.peer->SendAt(issue + c.burst->at,
                   {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  }
  PendingRead read(m, handle, c.length);
  if (c.cancel_at) {
    ASSERT_FALSE(read.Wait(static_cast<DWORD>(*c.cancel_at / Milliseconds(1))));
    read.Cancel();
  }
  ASSERT_TRUE(read.Wait(5000)) << "the read never completed";
  EXPECT_EQ(read.status, c.status) << std::hex << read.status;
  EXPECT_EQ(read.Data(), c.data);
  const Ticks base = c.after_char == 0 ? 0 : c.burst->at + p.CharTime() * c.after_char;
  EXPECT_GE(read.Elapsed(), base + c.earliest);
  EXPECT_LE(read.Elapsed(), base + c.latest);
  EXPECT_EQ(p.port->CurrentReadRequest, nullptr);
  EXPECT_TRUE(CloseHandle(handle));
}

// Characters reach the port 1 ms after their stop bit (the chip's bulk-in
// wait); an interval check runs on every clock tick (1 ms).
INSTANTIATE_TEST_SUITE_P(
    Modes, ReadTimeouts,
    ::testing::Values(
        // Return at once with what is there.
        TimeoutCase{.name = "AtOnceWithNothing", .length = 10},
        TimeoutCase{
            .name = "AtOnceWithWhatIsBuffered", .length = 10, .buffered = "abc", .data = "abc"},
        TimeoutCase{.name = "AtOnceUpToItsLength", .length = 2, .buffered = "abcd", .data = "ab"},
        // Up to 500 ms for the first character, and no longer once one is
        // there.
        TimeoutCase{.name = "FirstCharacterNeverCame",
                    .timeouts = Timeouts(MAXULONG, MAXULONG, 500),
                    .length = 10,
                    .status = STATUS_TIMEOUT,
                    .earliest = Milliseconds(500),
                    .latest = Milliseconds(501)},
        TimeoutCase{.name = "FirstCharacterEndsIt",
                    .timeouts = Timeouts(MAXULONG, MAXULONG, 500),
                    .length = 10,
                    .burst = Burst{Milliseconds(100), "xyz"},
                    .data = "x",
                    .after_char = 1,
                    .earliest = Milliseconds(1),
                    .latest = Milliseconds(2)},
        TimeoutCase{.name = "FirstCharacterAlreadyThere",
                    .timeouts = Timeouts(MAXULONG, MAXULONG, 500),
                    .length = 10,
                    .buffered = "ab",
                    .data = "ab"},
        // No time-out at all: until the read is full.
        TimeoutCase{.name = "UntilFull",
                    .timeouts = Timeouts(0, 0, 0),
                    .length = 6,
                    .buffered = "ab",
                    .burst = Burst{Milliseconds(50), "cdefgh"},
                    .data = "abcdef",
                    .after_char = 4,
                    .earliest = Milliseconds(1),
                    .latest = Milliseconds(2)},
        TimeoutCase{.name = "UntilFullWithoutTotal",
                    .timeouts = Timeouts(MAXULONG, 0, MAXULONG),
                    .length = 3,
                    .burst = Burst{Milliseconds(600), "abc"},
                    .data = "abc",
                    .after_char = 3,
                    .earliest = Milliseconds(1),
                    .latest = Milliseconds(2)},
        // The interval runs from the last character; before the first it does
        // not run.
        TimeoutCase{.name = "IntervalAfterTheThirdCharacter",
                    .timeouts = Timeouts(100, 0, 0),
                    .length = 10,
                    .burst = Burst{Milliseconds(50), "abc"},
                    .status = STATUS_TIMEOUT,
                    .data = "abc",
                    .after_char = 3,
                    .earliest = Milliseconds(101),
                    .latest = Milliseconds(103)},
        TimeoutCase{.name = "IntervalNeverWithoutACharacter",
                    .timeouts = Timeouts(100, 0, 0),
                    .length = 10,
                    .cancel_at = Milliseconds(1000),
                    .status = STATUS_CANCELLED,
                    .earliest = Milliseconds(1000),
                    .latest = Milliseconds(1000)},
        // The total: multiplier times the length plus the constant.
        TimeoutCase{.name = "TotalOfLengthAndConstant",
                    .timeouts = Timeouts(0, 10, 100),
                    .length = 5,
                    .burst = Burst{Milliseconds(20), "ab"},
                    .status = STATUS_TIMEOUT,
                    .data = "ab",
                    .earliest = Milliseconds(150),
                    .latest = Milliseconds(151)},
        // A cancelled read reports no bytes, also those it received.
        TimeoutCase{.name = "CancelledWhileFilling",
                    .timeouts = Timeouts(0, 0, 0),
                    .length = 10,
                    .burst = Burst{Milliseconds(20), "abcd"},
                    .cancel_at = Milliseconds(100),
                    .status = STATUS_CANCELLED,
                    .earliest = Milliseconds(100),
                    .latest = Milliseconds(100)}),
    [](const ::testing::TestParamInfo<TimeoutCase>& info) { return info.param.name; });

// The read's total timer fires at the very moment its character reaches the port (the timer on a
// 15.625 ms clock tick, the bulk-in completion at that instant), on several schedules of the two
// processors: the read completes once, either with the character or timed out without it, and
// then the character waits in the ring.
TEST(ReadTotalTimer, FiresAtTheInstantTheCharacterArrives) {
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    machine::Settings settings;
    settings.seed = seed;
    settings.preemption_ppm = 300'000;
    settings.clock_tick = machine::kStandardClockTick;
    ReceivePort p(hardware::profiles::QR(), settings);
    ASSERT_NE(p.port, nullptr);
    machine::Machine& m = p.bench.machine;
    HANDLE handle = p.Open(FILE_FLAG_OVERLAPPED);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
    // How long a character takes from the start of its start bit to the port.
    ASSERT_TRUE(ReceivePort::SetTimeouts(handle, {0, 0, 0, 0, 0})) << GetLastError();
    const Ticks probeSent = m.Now();
    p.peer->Send("p");
    Ticks latency = 0;
    {
      PendingRead probe(m, handle, 1);
      ASSERT_TRUE(probe.Wait(100));
      latency = probe.done_at - probeSent;
    }

    ASSERT_TRUE(ReceivePort::SetTimeouts(handle, {0, 0, 50, 0, 0})) << GetLastError();
    const Ticks issue = m.Now();
    const Ticks tick = machine::kStandardClockTick;
    const Ticks fires = (issue + Milliseconds(50) + tick - 1) / tick * tick;
    p.peer->SendAt(fires - latency, std::vector<uint8_t>{'x'});
    PendingRead read(m, handle, 1);
    ASSERT_TRUE(read.Wait(200));
    EXPECT_EQ(read.done_at, fires);
    m.RunFor(Milliseconds(5));
    ASSERT_TRUE(ReceivePort::SetTimeouts(handle, {MAXULONG, 0, 0, 0, 0})) << GetLastError();
    PendingRead after(m, handle, 4);
    ASSERT_TRUE(after.Wait(0));
    if (read.status == STATUS_SUCCESS) {
      EXPECT_EQ(read.Data(), "x");
      EXPECT_EQ(after.Data(), "");
    } else {
      EXPECT_EQ(read.status, STATUS_TIMEOUT) << std::hex << read.status;
      EXPECT_EQ(read.Data(), "");
      EXPECT_EQ(after.Data(), "x");
    }
    EXPECT_TRUE(CloseHandle(handle));
  }
}

}  // namespace
}  // namespace vx::driver::test
