// Order and completion of what the machine runs: timers due at the same instant, dispatch work,
// and waiting for a work item that is already running.
#include <gtest/gtest.h>

#include <algorithm>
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

// Most entries are cancelled or re-armed away before they are due; the rest still fire at their
// times, equal times in the order they were scheduled, and cancelling reports what was pending.
TEST(WorkOrder, ManyCancelledAndReArmedEntriesLeaveTheOthersInOrder) {
  Machine m;
  const Ticks t0 = m.Now();
  struct Fired {
    int index;
    Ticks at;
    bool operator==(const Fired&) const = default;
  };
  std::vector<Fired> fired;
  std::vector<Fired> expected;
  std::vector<uint64_t> ids;
  for (int i = 0; i < 200; ++i) {
    const Ticks due = t0 + Milliseconds(1 + (i * 7) % 11);
    ids.push_back(m.ScheduleEvent(due, [&fired, &m, i] { fired.push_back({i, m.Now()}); }));
    if (i % 4 == 0) expected.push_back({i, due});
  }
  for (int i = 0; i < 200; ++i) {
    if (i % 4 != 0) {
      EXPECT_TRUE(m.CancelEvent(ids[i]));
    }
  }
  EXPECT_FALSE(m.CancelEvent(ids[1]));  // already cancelled
  TimerEntry timer;
  timer.fire = [&fired, &m] { fired.push_back({-1, m.Now()}); };
  for (int k = 0; k < 100; ++k) m.ArmTimer(timer, t0 + Milliseconds(20 - k % 5));
  expected.push_back({-1, t0 + Milliseconds(16)});  // the last arming: 20 - 99 % 5
  std::stable_sort(expected.begin(), expected.end(),
                   [](const Fired& a, const Fired& b) { return a.at < b.at; });
  m.RunUntilIdle();
  EXPECT_EQ(fired, expected);
  EXPECT_FALSE(m.CancelEvent(ids[0]));  // already fired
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
