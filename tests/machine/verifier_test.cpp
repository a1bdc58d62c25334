// Every verifier rule stops a deliberately wrong run with its bug-check code.
#include "machine/verifier.h"

#include <gtest/gtest.h>

#include "machine/machine.h"
#include "test_support/bugcheck_matchers.h"

namespace vx::machine {
namespace {

using test::ExpectBugCheck;

TEST(Verifier, DeadlockWhenEveryContextBlocksAndNothingIsPending) {
  Machine m;
  Event never;
  // The wait has no timeout and there is no timer, event or other context that could end it.
  auto r = ExpectBugCheck([&] { never.Wait(); });
  EXPECT_EQ(r.code, bugcheck::kDriverVerifierDetectedViolation);
  // Deadlock and lock-order violations share one bug-check code; the first argument tells them
  // apart.
  EXPECT_EQ(r.args[0], bugcheck::kViolationDeadlock);
  EXPECT_TRUE(m.Halted());
}

TEST(Verifier, DeadlockOfTwoContextsOnEachOthersMutexIsReportedToTheMainContext) {
  Machine m;
  Mutex a, b;
  Event a_held, b_held;
  // Each context announces its own mutex and waits for the other's announcement before taking the
  // second one. Both are therefore held on every schedule, and the deadlock does not depend on the
  // seed.
  ContextId x = m.Spawn("x", [&] {
    a.Lock();
    a_held.Set();
    b_held.Wait();
    b.Lock();
  });
  m.Spawn("y", [&] {
    b.Lock();
    b_held.Set();
    a_held.Wait();
    a.Lock();
  });
  // An idle machine is not a deadlock (the test could still set an event); a join that nothing
  // can end is.
  m.RunUntilIdle();
  auto r = ExpectBugCheck([&] { m.Join(x); });
  EXPECT_EQ(r.args[0], bugcheck::kViolationDeadlock);
}

TEST(Verifier, WaitingAtDispatchLevelStopsTheRun) {
  Machine m;
  DispatchWork w;
  Event e;
  // Dispatch work runs at dispatch level, where even a wait limited to one millisecond is refused.
  w.run = [&] { e.Wait(Milliseconds(1)); };
  m.QueueDispatch(w);
  auto r = ExpectBugCheck([&] { m.RunUntilIdle(); });
  EXPECT_EQ(r.code, bugcheck::kIrqlNotLessOrEqual);
  EXPECT_EQ(r.args[1], kDispatchLevel);
  // A prefix test: the report names the processor context that ran the work, not the main context.
  EXPECT_EQ(r.context.rfind("cpu", 0), 0u);
}

TEST(Verifier, SpinLockRulesReacquireReleaseNotOwnedAndOrderCycle) {
  // The verifier knows locks by address only. The integers merely supply two distinct addresses,
  // and their values are not used.
  int lock_a = 0, lock_b = 0;
  {
    Machine m;
    auto r = ExpectBugCheck([&] {
      m.verifier().BeforeAcquire(&lock_a, "acquire");
      m.verifier().Acquired(&lock_a);
      // The report comes before the acquisition is recorded, at the point where a real spin lock
      // would start spinning on itself.
      m.verifier().BeforeAcquire(&lock_a, "acquire again");
    });
    EXPECT_EQ(r.code, bugcheck::kSpinLockAlreadyOwned);
    EXPECT_EQ(r.call, "acquire again");
  }
  {
    Machine m;
    // Nothing was acquired on this new machine, so the release has no owner to match. Each block
    // builds its own machine because a bug check halts the one it happens on.
    auto r = ExpectBugCheck([&] { m.verifier().Released(&lock_a, "release"); });
    EXPECT_EQ(r.code, bugcheck::kSpinLockNotOwned);
  }
  {
    Machine m;
    Verifier& v = m.verifier();
    v.NameLock(&lock_a, "PortLock");
    v.NameLock(&lock_b, "RxBufferLock");
    // This first round teaches the order PortLock, then RxBufferLock. Both are released again, so
    // the later report rests on the remembered order alone and needs no actual deadlock.
    v.BeforeAcquire(&lock_a, "a");
    v.Acquired(&lock_a);
    v.BeforeAcquire(&lock_b, "b");
    v.Acquired(&lock_b);
    v.Released(&lock_b, "b");
    v.Released(&lock_a, "a");
    auto r = ExpectBugCheck([&] {
      v.BeforeAcquire(&lock_b, "b");
      v.Acquired(&lock_b);
      v.BeforeAcquire(&lock_a, "a after b");
    });
    EXPECT_EQ(r.code, bugcheck::kDriverVerifierDetectedViolation);
    EXPECT_EQ(r.args[0], bugcheck::kViolationLockOrder);
    // The text uses the names given through NameLock, with the lock being taken first and the one
    // held second.
    EXPECT_NE(r.call.find("PortLock taken while holding RxBufferLock"), std::string::npos);
  }
}

TEST(Verifier, DispatchWorkMustReturnAtItsLevelWithNoLockHeld) {
  int lock = 0;
  {
    Machine m;
    DispatchWork w;
    // Returns without reporting a release, so the lock still counts as held when the work ends.
    w.run = [&] {
      m.verifier().BeforeAcquire(&lock, "acquire");
      m.verifier().Acquired(&lock);
    };
    m.QueueDispatch(w);
    auto r = ExpectBugCheck([&] { m.RunUntilIdle(); });
    EXPECT_EQ(r.args[0], bugcheck::kViolationLockHeldAtReturn);
  }
  {
    Machine m;
    DispatchWork w;
    // Lowers the level and returns without restoring it.
    w.run = [&] { m.SetCurrentIrql(kPassiveLevel); };
    m.QueueDispatch(w);
    auto r = ExpectBugCheck([&] { m.RunUntilIdle(); });
    EXPECT_EQ(r.code, bugcheck::kIrqlUnexpectedValue);
  }
}

TEST(Verifier, PoolAccountingByTagCatchesLeaksDoubleFreesAndWrongTags) {
  const uint32_t comx = PoolTracker::Tag("COMX");
  const uint32_t other = PoolTracker::Tag("Othr");
  int block1 = 0, block2 = 0;
  Machine m;
  PoolTracker& pool = m.pool();
  pool.Allocated(&block1, 64, comx);
  pool.Allocated(&block2, 16, comx);
  // Freeing returns the size recorded at allocation, which leaves one block of 64 bytes under the
  // tag.
  EXPECT_EQ(pool.Freed(&block2, comx, "free"), 16u);
  EXPECT_EQ(pool.Outstanding(comx).blocks, 1u);
  EXPECT_EQ(pool.Outstanding(comx).bytes, 64u);
  EXPECT_EQ(pool.LeakReport(), "pool tag 'COMX': 1 block(s), 64 byte(s) outstanding\n");
  // The first block is still outstanding, so the tag is the only thing wrong with this free.
  auto wrong_tag = ExpectBugCheck([&] { pool.Freed(&block1, other, "free wrong tag"); });
  EXPECT_EQ(wrong_tag.code, bugcheck::kBadPoolCaller);
  EXPECT_EQ(wrong_tag.args[0], 0x0Au);
}

TEST(Verifier, DoubleFreeOfPool) {
  const uint32_t comx = PoolTracker::Tag("COMX");
  int block = 0;
  Machine m;
  m.pool().Allocated(&block, 8, comx);
  m.pool().Freed(&block, comx, "free");
  auto r = ExpectBugCheck([&] { m.pool().Freed(&block, comx, "free again"); });
  EXPECT_EQ(r.code, bugcheck::kBadPoolCaller);
  // The first argument separates a repeated free, 0x07, from a free with the wrong tag, 0x0A.
  EXPECT_EQ(r.args[0], 0x07u);
}

TEST(Verifier, ABugCheckInASpawnedContextStopsTheRunAndReachesTheTest) {
  Machine m;
  // Raised in the spawned context, yet it surfaces in the main context, from the call that runs
  // the machine. The report still names "faulty" as its origin.
  m.Spawn("faulty", [&] { m.BugCheck(0xDEAD, "faulty call", 1, 2, 3, 4); });
  auto r = ExpectBugCheck([&] { m.RunUntilIdle(); });
  EXPECT_EQ(r.code, 0xDEADu);
  EXPECT_EQ(r.context, "faulty");
  EXPECT_EQ(r.args[3], 4u);
  // The code is printed padded to eight hexadecimal digits.
  EXPECT_NE(r.text.find("*** STOP: 0x0000DEAD"), std::string::npos);
  // A halted machine refuses to run on.
  ExpectBugCheck([&] { m.Sleep(Milliseconds(1)); });
}

}  // namespace
}  // namespace vx::machine
