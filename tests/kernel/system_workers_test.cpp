// The machine's system worker threads: queued work runs at PASSIVE_LEVEL in the order it was
// queued, once per queuing while queued, and work that blocks does not hold up the rest.
#include "kernel/system_workers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "machine/machine.h"

namespace {

using vx::kernel::SystemWorkers;
using vx::kernel::WorkerItem;
using vx::machine::Machine;
using vx::machine::Milliseconds;
using vx::machine::Ticks;

struct WorkRun {
  char name;
  Ticks at;
  KIRQL irql;
  std::string context;
};

TEST(SystemWorkers, WorkRunsAtPassiveLevelInQueueOrderAndABlockedItemHoldsUpNoOther) {
  Machine m;
  auto& workers = m.Component<SystemWorkers>();
  std::vector<WorkRun> runs;
  WorkerItem items[3];
  for (int i = 0; i < 3; ++i) {
    items[i].run = [&m, &runs, i] {
      runs.push_back({static_cast<char>('a' + i), m.Now(), KeGetCurrentIrql(),
                      m.ContextName(m.CurrentContext())});
      if (i == 0) m.Sleep(Milliseconds(5));
    };
  }
  const Ticks t0 = m.Now();
  for (WorkerItem& item : items) EXPECT_TRUE(workers.Queue(item));
  EXPECT_FALSE(workers.Queue(items[1]));  // already queued: one run
  m.RunUntilIdle();
  ASSERT_EQ(runs.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(runs[i].name, 'a' + i);
    EXPECT_EQ(runs[i].at, t0);  // b and c did not wait for a's sleep
    EXPECT_EQ(runs[i].irql, PASSIVE_LEVEL);
    EXPECT_EQ(runs[i].context.rfind("worker", 0), 0u) << runs[i].context;
  }
  EXPECT_EQ(m.Now(), t0 + Milliseconds(5));
  for (const WorkerItem& item : items) EXPECT_TRUE(item.Idle());
}

TEST(SystemWorkers, CancelTakesQueuedWorkOffTheQueue) {
  Machine m;
  auto& workers = m.Component<SystemWorkers>();
  int runs = 0;
  WorkerItem item;
  item.run = [&runs] { ++runs; };
  EXPECT_FALSE(workers.Cancel(item));  // not queued
  EXPECT_TRUE(workers.Queue(item));
  EXPECT_TRUE(workers.Cancel(item));
  EXPECT_FALSE(workers.Cancel(item));
  m.RunUntilIdle();
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(workers.Queue(item));
  m.RunUntilIdle();
  EXPECT_EQ(runs, 1);
}

}  // namespace
