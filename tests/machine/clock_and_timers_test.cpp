// Virtual time: timers, hardware events, busy waits on the counter and idle runs.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "machine/machine.h"
#include "test_support/clock_tick.h"

namespace vx::machine {
namespace {

// Busy-waits `us` microseconds on the performance counter, as a driver's delay loop does.
void BusyWait(Machine& m, int64_t us) {
  Ticks start = m.ReadCounter();
  while ((m.ReadCounter() - start) < Microseconds(us)) {
  }
}

TEST(VirtualClock, TwentySecondTimerFiresWithoutWaitingInWallTime) {
  Machine m;
  DispatchWork dpc;
  Ticks ran_at = 0;
  dpc.run = [&] {
    ran_at = m.Now();
    EXPECT_EQ(m.CurrentIrql(), kDispatchLevel);
    EXPECT_TRUE(m.AtDispatchWork());
  };
  TimerEntry timer;
  timer.fire = [&] { m.QueueDispatch(dpc); };
  Ticks start = m.Now();
  EXPECT_EQ(start, kBootTime);
  EXPECT_FALSE(m.ArmTimer(timer, start + Seconds(20)));
  m.RunUntilIdle();
  EXPECT_EQ(ran_at, start + Seconds(20));
  EXPECT_EQ(m.Now(), start + Seconds(20));
}

TEST(VirtualClock, BusyWaitEndsOnTimeWhileATimerFiresOnAnotherProcessor) {
  Machine m;
  DispatchWork dpc;
  Ticks fired_at = 0;
  ContextId fired_on = kNoContext;
  dpc.run = [&] {
    fired_at = m.Now();
    fired_on = m.CurrentContext();
  };
  TimerEntry timer;
  timer.fire = [&] { m.QueueDispatch(dpc); };
  Ticks start = m.Now();
  m.ArmTimer(timer, start + Milliseconds(5));
  BusyWait(m, 10'000);
  Ticks end = m.Now();
  EXPECT_GE(end - start, Milliseconds(10));
  EXPECT_LE(end - start, Milliseconds(10) + 2 * m.settings().counter_quantum);
  // The timer's work ran during the wait, on a processor, not after it.
  EXPECT_GE(fired_at, start + Milliseconds(5));
  EXPECT_LT(fired_at, start + Milliseconds(5) + Microseconds(10));
  EXPECT_NE(fired_on, m.CurrentContext());
  EXPECT_EQ(m.ContextName(fired_on).rfind("cpu", 0), 0u);
}

TEST(VirtualClock, TimersRearmDisarmAndFireInDueOrder) {
  Machine m;
  std::vector<int> order;
  TimerEntry a, b, c;
  a.fire = [&] { order.push_back(1); };
  b.fire = [&] { order.push_back(2); };
  c.fire = [&] { order.push_back(3); };
  Ticks t = m.Now();
  m.ArmTimer(a, t + Milliseconds(3));
  m.ArmTimer(b, t + Milliseconds(1));
  m.ArmTimer(c, t + Milliseconds(2));
  EXPECT_TRUE(m.ArmTimer(a, t + Milliseconds(4)));  // re-armed: reported as already queued
  EXPECT_TRUE(m.DisarmTimer(c));
  EXPECT_FALSE(m.DisarmTimer(c));
  m.RunUntilIdle();
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
  EXPECT_EQ(m.Now(), t + Milliseconds(4));
}

TEST(VirtualClock, HardwareEventsRunAtTheirTimeAndCanBeCancelled) {
  Machine m;
  std::vector<Ticks> seen;
  Ticks t = m.Now();
  m.ScheduleEvent(t + Microseconds(300), [&] { seen.push_back(m.Now()); });
  uint64_t dropped = m.ScheduleEvent(t + Microseconds(100), [&] { seen.push_back(-1); });
  EXPECT_TRUE(m.CancelEvent(dropped));
  EXPECT_FALSE(m.CancelEvent(dropped));
  m.RunFor(Milliseconds(1));
  EXPECT_EQ(seen, (std::vector<Ticks>{t + Microseconds(300)}));
  EXPECT_EQ(m.Now(), t + Milliseconds(1));
}

TEST(VirtualClock, RunUntilIdleStopsAtTheHorizonOfAPeriodicTimer) {
  Machine m;
  int fired = 0;
  TimerEntry periodic;
  periodic.fire = [&] {
    ++fired;
    m.ArmTimer(periodic, m.Now() + Milliseconds(1));
  };
  m.ArmTimer(periodic, m.Now() + Milliseconds(1));
  Ticks spent = m.RunUntilIdle(Milliseconds(10));
  EXPECT_EQ(fired, 10);
  EXPECT_EQ(spent, Milliseconds(10));
}

TEST(VirtualClock, EventWaitTimesOutExactly) {
  Machine m;
  Event e;
  Ticks t = m.Now();
  EXPECT_FALSE(e.Wait(Milliseconds(150)));
  EXPECT_EQ(m.Now(), t + Milliseconds(150));
  TimerEntry setter;
  setter.fire = [&] { e.Set(); };
  m.ArmTimer(setter, m.Now() + Milliseconds(20));
  EXPECT_TRUE(e.Wait(Milliseconds(150)));
  EXPECT_EQ(m.Now(), t + Milliseconds(170));
}

Settings WithTick(Ticks tick) {
  Settings s;
  s.clock_tick = tick;
  return s;
}

TEST(ClockTick, ATimerExpiresOnTheFirstTickAtOrAfterItsDueTime) {
  struct Case {
    Ticks tick;
    Ticks into_tick;  // where in a tick the timer is armed
    Ticks due;        // relative to the arming instant
    Ticks expires;    // relative to the arming instant
  };
  const Case cases[] = {
      {kFineClockTick, 0, 1, Milliseconds(1)},
      {kFineClockTick, Microseconds(300), 1, Microseconds(700)},
      {kFineClockTick, 0, Milliseconds(1), Milliseconds(1)},
      {kFineClockTick, 0, Milliseconds(1) + 1, Milliseconds(2)},
      {kFineClockTick, Microseconds(300), 0, 0},                 // due now: at once
      {kFineClockTick, Microseconds(300), -Milliseconds(5), 0},  // passed: at once
      {kStandardClockTick, 0, 1, kStandardClockTick},
      {kStandardClockTick, 0, kStandardClockTick, kStandardClockTick},
      {kStandardClockTick, Milliseconds(5), Milliseconds(20),
       2 * kStandardClockTick - Milliseconds(5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "tick " << c.tick << ", " << c.into_tick << " into it, due " << c.due);
    Machine m(WithTick(c.tick));
    Ticks fired_at = 0;
    TimerEntry timer;
    timer.fire = [&] { fired_at = m.Now(); };
    Ticks armed_at = vx::test::RunIntoClockTick(m, c.into_tick);
    m.ArmTimer(timer, armed_at + c.due);
    m.RunUntilIdle();
    EXPECT_EQ(fired_at - armed_at, c.expires);
  }
}

TEST(ClockTick, APeriodicTimerKeepsItsPeriodOnTheTicks) {
  struct Case {
    Ticks tick;
    Ticks period;
    std::vector<Ticks> fires;  // relative to the arming instant, first due one period later
  };
  const Case cases[] = {
      // Due at 2.5, 5, 7.5 and 10 ms: not 3, 6, 9 and 12 ms.
      {kFineClockTick,
       Microseconds(2500),
       {Milliseconds(3), Milliseconds(5), Milliseconds(8), Milliseconds(10)}},
      // Due at 20, 40, 60 and 80 ms.
      {kStandardClockTick,
       Milliseconds(20),
       {2 * kStandardClockTick, 3 * kStandardClockTick, 4 * kStandardClockTick,
        6 * kStandardClockTick}},
      // Shorter than the tick: once a tick, the due times that fall in a tick already past skipped.
      {kStandardClockTick,
       Milliseconds(10),
       {kStandardClockTick, 2 * kStandardClockTick, 3 * kStandardClockTick,
        4 * kStandardClockTick}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "tick " << c.tick << ", period " << c.period);
    Machine m(WithTick(c.tick));
    std::vector<Ticks> fires;
    TimerEntry timer;
    timer.period = c.period;
    Ticks armed_at = vx::test::RunIntoClockTick(m, 0);
    timer.fire = [&] {
      fires.push_back(m.Now() - armed_at);
      if (fires.size() == c.fires.size()) m.DisarmTimer(timer);
    };
    m.ArmTimer(timer, armed_at + c.period);
    m.RunUntilIdle();
    EXPECT_EQ(fires, c.fires);
    EXPECT_FALSE(timer.armed);
  }
}

}  // namespace
}  // namespace vx::machine

namespace vx::machine {
namespace {

TEST(RealTimeMode, IdleMachineWaitsForPostedInputAndTheClockFollowsTheWallClock) {
  Settings s;
  s.real_time = true;
  Machine m(s);
  Event input;
  std::thread host([&m, &input] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    m.Post([&input] { input.Set(); });
  });
  EXPECT_TRUE(input.Wait());
  host.join();
  // The wait was ended by the host's input, after the virtual clock had followed the wall clock
  // for at least part of the host's sleep.
  EXPECT_GT(m.Now(), kBootTime);
}

}  // namespace
}  // namespace vx::machine
