// Order and completion of what the machine runs: timers due at the same instant, dispatch work,
// and waiting for a work item that is already running.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/machine.h"

namespace vx::machine {
namespace {

TEST(WorkOrder, TimersDueAtTheSameInstantFireInArmingOrderAndAReArmGoesLast) {
  Machine m;
  std::string order;
  TimerEntry a, b, c;
  a.fire = [&] { order += 'a'; };
  b.fire = [&] { order += 'b'; };
  c.fire = [&] { order += 'c'; };
  Ticks due = m.Now() + Milliseconds(5);
  m.ArmTimer(c, due);
  m.ArmTimer(a, due);
  m.ArmTimer(b, due);
  m.ArmTimer(c, due);  // re-armed: behind the two armed after its first arming
  m.RunUntilIdle();
  EXPECT_EQ(order, "abc");
  EXPECT_EQ(m.Now(), due);
}

TEST(WorkOrder, DispatchWorkRunsFirstInFirstOut) {
  Machine m;
  std::string order;
  DispatchWork works[4];
  for (int i = 0; i < 4; ++i) {
    works[i].run = [&order, i] { order += static_cast<char>('0' + i); };
  }
  for (int i : {2, 0, 3, 1}) EXPECT_TRUE(m.QueueDispatch(works[i]));
  m.RunUntilIdle();
  EXPECT_EQ(order, "2031");
}

// The work spins on a flag that a hardware event sets 5 ms later; the wait begins while it runs.
TEST(WorkOrder, WaitingForDispatchIdleWaitsForARunningItem) {
  Machine m;
  bool released = false;
  bool finished = false;
  DispatchWork w;
  w.run = [&] {
    m.SpinUntil([&] { return released; }, "held");
    finished = true;
  };
  Ticks t0 = m.Now();
  m.ScheduleEvent(t0 + Milliseconds(5), [&] { released = true; });
  ASSERT_TRUE(m.QueueDispatch(w));
  m.RunFor(Milliseconds(1));
  ASSERT_EQ(w.running, 1u);
  ASSERT_FALSE(finished);
  m.WaitDispatchIdle(w);
  EXPECT_TRUE(finished);
  EXPECT_EQ(m.Now(), t0 + Milliseconds(5));
}

}  // namespace
}  // namespace vx::machine
