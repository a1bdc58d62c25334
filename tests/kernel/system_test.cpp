// Time, version and system queries, exported routines and captured debug output.
#include <gtest/gtest.h>

#include "kernel/debug_output.h"
#include "kernel/kernel.h"
#include "kernel/system_routines.h"
#include "kernel/system_time.h"
#include "machine/machine.h"
#include "machine/verifier.h"
#include "test_support/bugcheck_matchers.h"

namespace {

using vx::machine::Machine;
using vx::machine::Milliseconds;
using vx::test::ExpectBugCheck;

// Checks the time, version, lookup, debug-print and interlocked routines against a simulated
// machine whose clock moves only in virtual time. The tests compare what a routine reports with
// the machine's own clock, settings or components. Settings are fixed when a Machine is built, so
// tests that vary them build a new one for each case.
TEST(Time, CounterAdvancesTheVirtualClockAndReportsItsFrequency) {
  Machine m;
  LARGE_INTEGER frequency;
  LARGE_INTEGER first = KeQueryPerformanceCounter(&frequency);
  LARGE_INTEGER second = KeQueryPerformanceCounter(nullptr);
  // Ten million counts a second makes one count 100 ns, the unit that system time uses as well.
  EXPECT_EQ(frequency.QuadPart, 10'000'000);
  // Reading the counter must itself move the clock, or a loop that polls it for a timeout would
  // never end.
  EXPECT_GT(second.QuadPart, first.QuadPart);
  EXPECT_EQ(second.QuadPart, m.Now());
}

TEST(Time, StallBusyWaitsForTheVirtualMicroseconds) {
  Machine m;
  vx::machine::Ticks start = m.Now();
  KeStallExecutionProcessor(50);
  EXPECT_GE(m.Now() - start, vx::machine::Microseconds(50));
  // The 2 microseconds of slack allow a small overshoot, but the wait may never be shorter than
  // asked.
  EXPECT_LE(m.Now() - start, vx::machine::Microseconds(52));
}

TEST(Time, DelayExecutionSleepsRelativeAndAbsoluteIntervals) {
  Machine m;
  vx::machine::Ticks start = m.Now();
  LARGE_INTEGER relative;
  // A negative interval is relative to now; a positive one is an absolute system time.
  relative.QuadPart = -Milliseconds(20);
  EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &relative), STATUS_SUCCESS);
  EXPECT_EQ(m.Now() - start, Milliseconds(20));
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  LARGE_INTEGER absolute;
  absolute.QuadPart = now.QuadPart + Milliseconds(5);
  KeDelayExecutionThread(KernelMode, FALSE, &absolute);
  // The 20 ms of the first sleep plus 5 ms of the second. The equality is exact, so reading the
  // system time must not advance the clock.
  EXPECT_EQ(m.Now() - start, Milliseconds(25));
}

TEST(Time, DelayingAtDispatchLevelStopsTheRun) {
  Machine m;
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  LARGE_INTEGER interval;
  // The shortest relative wait, a single 100 ns unit, is already enough to be refused.
  interval.QuadPart = -1;
  auto r = ExpectBugCheck([&] { KeDelayExecutionThread(KernelMode, FALSE, &interval); });
  EXPECT_EQ(r.code, vx::machine::bugcheck::kIrqlNotLessOrEqual);
}

TEST(Time, SystemTimeStartsAtTheBootInstantAndRunsWithTheClock) {
  Machine m;
  LARGE_INTEGER at_boot;
  KeQuerySystemTime(&at_boot);
  EXPECT_EQ(at_boot.QuadPart, vx::kernel::SystemTimeAt(m.Now()));
  m.RunFor(Milliseconds(3));
  LARGE_INTEGER later;
  KeQuerySystemTimePrecise(&later);
  EXPECT_EQ(later.QuadPart - at_boot.QuadPart, Milliseconds(3));
  EXPECT_EQ(KeQueryInterruptTime(), static_cast<ULONGLONG>(m.Now()));
}

TEST(System, RoutineLookupKnowsTheQueryRoutineUnlessHidden) {
  Machine m;
  UNICODE_STRING name = RTL_CONSTANT_STRING(u"RtlQueryRegistryValuesEx");
  PVOID found = MmGetSystemRoutineAddress(&name);
  // The lookup returns the address of the routine itself, so a driver can call through it.
  EXPECT_EQ(found, reinterpret_cast<PVOID>(&RtlQueryRegistryValuesEx));
  UNICODE_STRING unknown = RTL_CONSTANT_STRING(u"NoSuchRoutine");
  EXPECT_EQ(MmGetSystemRoutineAddress(&unknown), nullptr);
  // Hiding the name makes the lookup behave as on a system without the routine, which lets a
  // driver's fallback path be exercised.
  m.Component<vx::kernel::SystemRoutines>().SetAvailable(u"RtlQueryRegistryValuesEx", false);
  EXPECT_EQ(MmGetSystemRoutineAddress(&name), nullptr);
}

TEST(System, SystemSizeFollowsTheMemorySetting) {
  struct Case {
    uint64_t bytes;
    MM_SYSTEMSIZE size;
  };
  // The shifts give 512 MB, 2 GB and 16 GB.
  const Case cases[] = {
      {512ull << 20, MmSmallSystem},
      {2ull << 30, MmMediumSystem},
      {16ull << 30, MmLargeSystem},
  };
  for (const Case& c : cases) {
    vx::machine::Settings settings;
    settings.memory_bytes = c.bytes;
    Machine m(settings);
    EXPECT_EQ(MmQuerySystemSize(), c.size) << c.bytes;
  }
}

TEST(System, VersionComesFromTheSettings) {
  Machine m;
  RTL_OSVERSIONINFOEXW info{};
  // The size has to be set before the call, as it tells the routine whether the caller passed the
  // short or the extended structure. wProductType exists only in the extended one.
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_EQ(RtlGetVersion(reinterpret_cast<PRTL_OSVERSIONINFOW>(&info)), STATUS_SUCCESS);
  EXPECT_EQ(info.dwMajorVersion, 10u);
  EXPECT_EQ(info.dwMinorVersion, 0u);
  EXPECT_EQ(info.dwBuildNumber, 22631u);
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(info.wProductType, VER_NT_WORKSTATION);
  RTL_OSVERSIONINFOW wrong{};
  // 12 bytes matches neither structure.
  wrong.dwOSVersionInfoSize = 12;
  EXPECT_EQ(RtlGetVersion(&wrong), STATUS_INVALID_PARAMETER);
}

TEST(System, DdiVersionAvailability) {
  {
    Machine m;  // Windows 11 23H2
    EXPECT_TRUE(RtlIsNtDdiVersionAvailable(NTDDI_WIN8));
    EXPECT_TRUE(RtlIsNtDdiVersionAvailable(NTDDI_WIN10_NI));
    // One above the newest version available on this machine, which pins the exact upper limit.
    EXPECT_FALSE(RtlIsNtDdiVersionAvailable(NTDDI_WIN10_NI + 1));
  }
  {
    vx::machine::Settings settings;
    // 6.1 build 7601 is Windows 7, so the Windows 8 level has to be reported as missing.
    settings.windows_major = 6;
    settings.windows_minor = 1;
    settings.windows_build = 7601;
    Machine m(settings);
    EXPECT_TRUE(RtlIsNtDdiVersionAvailable(NTDDI_WIN7));
    EXPECT_FALSE(RtlIsNtDdiVersionAvailable(NTDDI_WIN8));
  }
}

TEST(Debug, PrintsAreCapturedWithTheirFormatting) {
  Machine m;
  UNICODE_STRING name = RTL_CONSTANT_STRING(u"COM5");
  DbgPrint("No compatible chip detected.\n");
  // In a narrow format both %ws and %S take wide text, and %08lx pads beef with zeros to eight
  // digits.
  DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_INFO_LEVEL, "%s %ws %wZ %d %08lx %S\n", "a", u"b", &name,
             -3, 0xBEEFu, u"wide");
  auto& out = m.Component<vx::kernel::DebugOutput>();
  ASSERT_EQ(out.entries().size(), 2u);
  EXPECT_EQ(out.entries()[0].text, "No compatible chip detected.\n");
  EXPECT_EQ(out.entries()[1].text, "a b COM5 -3 0000beef wide\n");
  EXPECT_EQ(out.entries()[1].component, DPFLTR_IHVDRIVER_ID);
  EXPECT_TRUE(out.Contains("No compatible chip"));
  out.Clear();
  EXPECT_EQ(out.Text(), "");
}

TEST(Debug, AnOverlongPrintIsCutAt512Bytes) {
  Machine m;
  // The star takes the width from the arguments, so a short format asks for 2000 characters.
  DbgPrint("%*d", 2000, 1);
  EXPECT_EQ(m.Component<vx::kernel::DebugOutput>().Text().size(), 512u);
}

}  // namespace

namespace {

// Each interlocked operation's documented answer and effect.
TEST(Interlocked, ReturnTheDocumentedValueAndChangeTheTarget) {
  vx::machine::Machine m;
  // The returned value and the value left in the target are listed separately, because they differ
  // for several operations.
  struct Case {
    const char* name;
    LONG (*op)(LONG volatile*);
    LONG start, returned, after;
  };
  // Increment and decrement return the new value; the others return the old one. ExchangeAdd of -7
  // to 5 thus returns 5 and leaves -2. For CompareExchange the new value comes before the
  // comparand, so 1, 4 against a target of 5 changes nothing.
  const Case cases[] = {
      {"Increment", [](LONG volatile* t) { return InterlockedIncrement(t); }, 5, 6, 6},
      {"Decrement", [](LONG volatile* t) { return InterlockedDecrement(t); }, 5, 4, 4},
      {"Exchange", [](LONG volatile* t) { return InterlockedExchange(t, 9); }, 5, 5, 9},
      {"ExchangeAdd", [](LONG volatile* t) { return InterlockedExchangeAdd(t, -7); }, 5, 5, -2},
      {"CompareExchange equal",
       [](LONG volatile* t) { return InterlockedCompareExchange(t, 1, 5); }, 5, 5, 1},
      {"CompareExchange unequal",
       [](LONG volatile* t) { return InterlockedCompareExchange(t, 1, 4); }, 5, 5, 5},
      {"Or", [](LONG volatile* t) { return InterlockedOr(t, 0x30); }, 0x05, 0x05, 0x35},
      {"And", [](LONG volatile* t) { return InterlockedAnd(t, 0x0C); }, 0x0F, 0x0F, 0x0C},
  };
  for (const Case& c : cases) {
    // Each case gets its own target, so no result depends on the case before it.
    LONG volatile target = c.start;
    EXPECT_EQ(c.op(&target), c.returned) << c.name;
    EXPECT_EQ(target, c.after) << c.name;
  }
}

}  // namespace
