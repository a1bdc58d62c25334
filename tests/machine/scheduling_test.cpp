// Contexts, switches, seeded interleavings and reproducibility.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/stress.h"

namespace vx::machine {
namespace {

// Two contexts each append their letter three times, with a switch point between appends.
struct RaceResult {
  std::string order;
  // Covers the recorded trace, so two runs can be told apart even when their letters came out in
  // the same order.
  uint64_t digest;
  uint64_t events;
};

RaceResult RunRace(uint64_t seed) {
  Settings s;
  s.seed = seed;
  // Half of a million, so about every second switch point may change context. With a rate of 0 the
  // letters would not interleave.
  s.preemption_ppm = 500'000;
  Machine m(s);
  std::string order;
  // The inner closure copies the letter, because the parameter is gone by the time the context
  // runs. The machine and the string are held by reference and outlive both contexts thanks to the
  // joins.
  auto worker = [&](char letter) {
    return [&m, &order, letter] {
      for (int i = 0; i < 3; ++i) {
        order += letter;
        m.SwitchPoint("append");
      }
    };
  };
  ContextId a = m.Spawn("a", worker('a'));
  ContextId b = m.Spawn("b", worker('b'));
  // Both contexts must have finished before the order and the trace are read.
  m.Join(a);
  m.Join(b);
  return {order, m.trace().digest(), m.trace().count()};
}

TEST(Scheduling, SameSeedReplaysTheSameRunEventForEvent) {
  RaceResult first = RunRace(42);
  RaceResult second = RunRace(42);
  EXPECT_EQ(first.order, second.order);
  EXPECT_EQ(first.digest, second.digest);
  EXPECT_EQ(first.events, second.events);
}

TEST(Scheduling, DifferentSeedsGiveDifferentInterleavings) {
  std::set<std::string> orders;
  for (uint64_t seed = 1; seed <= 20; ++seed) orders.insert(RunRace(seed).order);
  // Two seeds may well give the same order, so the test asks only for more than one distinct order
  // among the twenty.
  EXPECT_GE(orders.size(), 2u);
  // Two contexts times three letters: no append may be lost, whatever the interleaving.
  for (const std::string& o : orders) EXPECT_EQ(o.size(), 6u);
}

TEST(Scheduling, WithoutPreemptionEachContextRunsUntilItBlocks) {
  Machine m;  // preemption rate 0
  std::string order;
  ContextId a = m.Spawn("a", [&] {
    order += "a1";
    // At rate 0 a switch point does not hand over, so "a1" and "a2" stay together.
    m.SwitchPoint("x");
    order += "a2";
    m.Sleep(Milliseconds(1));
    order += "a3";
  });
  ContextId b = m.Spawn("b", [&] {
    order += "b1";
    m.SwitchPoint("x");
    order += "b2";
  });
  m.Join(a);
  m.Join(b);
  // Whichever starts first runs until it blocks; "a" can only block in its sleep.
  EXPECT_TRUE(order == "a1a2b1b2a3" || order == "b1b2a1a2a3") << order;
  // Handing over because a context sleeps or ends does not count as a preemption.
  EXPECT_EQ(m.trace().CountOf(TraceKind::kPreempt), 0u);
}

TEST(Scheduling, MutexSerialisesContextsAndEventsWake) {
  Settings s;
  s.preemption_ppm = 300'000;
  for (uint64_t seed = 1; seed <= 10; ++seed) {
    // Set before the machine is built, since the constructor takes the settings.
    s.seed = seed;
    Machine m(s);
    Mutex mu;
    int inside = 0, max_inside = 0, done = 0;
    Event all_done(Event::Kind::kNotification);
    for (int i = 0; i < 3; ++i) {
      m.Spawn("w" + std::to_string(i), [&] {
        for (int k = 0; k < 4; ++k) {
          mu.Lock();
          ++inside;
          max_inside = std::max(max_inside, inside);
          // Offers a switch while the lock is held. If the mutex let a second worker in,
          // max_inside would reach 2.
          m.SwitchPoint("inside");
          --inside;
          mu.Unlock();
        }
        // The last of the three workers wakes the main context, which waits without a timeout.
        if (++done == 3) all_done.Set();
      });
    }
    EXPECT_TRUE(all_done.Wait());
    EXPECT_EQ(max_inside, 1) << "seed " << seed;
  }
}

TEST(Scheduling, DispatchWorkQueueCancelAndWaitIdle) {
  Machine m;
  int runs = 0;
  DispatchWork w;
  w.run = [&] { ++runs; };
  EXPECT_TRUE(m.QueueDispatch(w));
  EXPECT_FALSE(m.QueueDispatch(w));  // already queued
  EXPECT_TRUE(m.CancelDispatch(w));
  EXPECT_FALSE(m.CancelDispatch(w));
  // Gives the cancelled work a chance to run, so the zero count means something.
  m.RunUntilIdle();
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(m.QueueDispatch(w));
  // Returns only once the queued work has run, so no separate idle run is needed before the count.
  m.WaitDispatchIdle(w);
  EXPECT_EQ(runs, 1);
}

TEST(Scheduling, StressRunnerReportsTheFirstFailingSeedAndItReplays) {
  // A check-then-act race: two contexts read a counter, switch, then write it back.
  auto scenario = [](const Settings& s) -> std::string {
    Machine m(s);
    int counter = 0;
    auto bump = [&] {
      int seen = counter;
      // With a switch here both contexts can read 0 and both write 1, leaving the counter at 1
      // instead of 2.
      m.SwitchPoint("between read and write");
      counter = seen + 1;
    };
    ContextId a = m.Spawn("a", bump);
    ContextId b = m.Spawn("b", bump);
    m.Join(a);
    m.Join(b);
    return counter == 2 ? "" : "lost update: counter " + std::to_string(counter);
  };
  Settings base;
  base.preemption_ppm = 500'000;
  auto failure = RunSeeds(base, 1, 200, scenario);
  // Stops the test here if no seed failed, because the lines below read the failure.
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->message, "lost update: counter 1");
  Settings replay = base;
  // Only the seed changes. The preemption rate must stay that of the failing run, or the schedule
  // would differ.
  replay.seed = failure->seed;
  EXPECT_EQ(scenario(replay), failure->message);
  // Without preemption the same scenario never interleaves.
  EXPECT_FALSE(RunSeeds(Settings{}, 1, 50, scenario).has_value());
}

}  // namespace
}  // namespace vx::machine

namespace vx::machine {
namespace {

// Layers kept as components are destroyed newest first, while the machine still runs.
std::vector<std::string>* g_destroyed = nullptr;
struct FirstLayer {
  explicit FirstLayer(Machine&) {}
  ~FirstLayer() { g_destroyed->push_back("first"); }
};
struct SecondLayer {
  // Asking for the first layer here makes it complete before this one, so it is destroyed later
  // and stays usable throughout this layer's destructor.
  explicit SecondLayer(Machine& m) { m.Component<FirstLayer>(); }
  ~SecondLayer() {
    g_destroyed->push_back("second");
    EXPECT_NE(Machine::Current(), nullptr);
  }
};

TEST(Components, AreCreatedOnceAndDestroyedNewestFirst) {
  std::vector<std::string> destroyed;
  // Must be set before any layer exists, as the destructors write through it. The inner block ends
  // the machine, and with it the layers, before the list is checked.
  g_destroyed = &destroyed;
  {
    Machine m;
    SecondLayer& second = m.Component<SecondLayer>();
    EXPECT_EQ(&second, &m.Component<SecondLayer>());
  }
  EXPECT_EQ(destroyed, (std::vector<std::string>{"second", "first"}));
  // The list is local to the test, so the global must not keep pointing at it.
  g_destroyed = nullptr;
}

}  // namespace
}  // namespace vx::machine
