// IRQL and spin locks: the levels they move through, contention between contexts, and each rule
// the verifier enforces, proved by a deliberately wrong fixture.
#include <gtest/gtest.h>

#include <vector>

#include "kernel/bugcheck_codes.h"
#include "kernel/kernel.h"
#include "machine/machine.h"
#include "machine/verifier.h"
#include "test_support/bugcheck_matchers.h"

namespace {

using vx::machine::DispatchWork;
using vx::machine::Machine;
using vx::test::ExpectBugCheck;
namespace mbug = vx::machine::bugcheck;
namespace kbug = vx::kernel::bugcheck;

TEST(Irql, RaiseAndLowerMoveThroughTheLevels) {
  Machine m;
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  KIRQL old_passive;
  KeRaiseIrql(APC_LEVEL, &old_passive);
  EXPECT_EQ(old_passive, PASSIVE_LEVEL);
  KIRQL old_apc = KeRaiseIrqlToDpcLevel();
  EXPECT_EQ(old_apc, APC_LEVEL);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  // Levels are restored in reverse order, each with the value its own raise returned.
  KeLowerIrql(old_apc);
  KeLowerIrql(old_passive);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST(Irql, RaisingToALowerLevelStopsTheRun) {
  Machine m;
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  // Raising to the current level or above is legal, so the failing call has to ask for less than
  // DISPATCH_LEVEL. The arguments report the current level, then the requested one.
  auto r = ExpectBugCheck([&] { KeRaiseIrql(APC_LEVEL, &old); });
  EXPECT_EQ(r.code, mbug::kIrqlNotGreaterOrEqual);
  EXPECT_EQ(r.args[0], DISPATCH_LEVEL);
  EXPECT_EQ(r.args[1], APC_LEVEL);
}

TEST(Irql, LoweringToAHigherLevelStopsTheRun) {
  Machine m;
  KIRQL old;
  KeRaiseIrql(APC_LEVEL, &old);
  auto r = ExpectBugCheck([&] { KeLowerIrql(DISPATCH_LEVEL); });
  EXPECT_EQ(r.code, mbug::kDriverVerifierDetectedViolation);
  EXPECT_EQ(r.args[0], kbug::kLowerToHigherIrql);
}

TEST(Irql, LoweringBelowWhereTheRaiseStartedStopsTheRun) {
  Machine m;
  KIRQL first, second;
  KeRaiseIrql(APC_LEVEL, &first);
  KeRaiseIrql(HIGH_LEVEL, &second);
  // The latest raise went from APC_LEVEL to HIGH_LEVEL, so APC_LEVEL is the floor for this lower,
  // even though the context began at PASSIVE_LEVEL. The floor is the third argument.
  auto r = ExpectBugCheck([&] { KeLowerIrql(PASSIVE_LEVEL); });
  EXPECT_EQ(r.code, mbug::kIrqlNotGreaterOrEqual);
  EXPECT_EQ(r.args[1], PASSIVE_LEVEL);
  EXPECT_EQ(r.args[2], APC_LEVEL);
}

TEST(Irql, ADpcCannotLowerBelowDispatchLevel) {
  Machine m;
  DispatchWork dpc;
  // A DPC starts at DISPATCH_LEVEL without a raise of its own, so that level is its floor. The
  // lambda runs inside RunUntilIdle, which is why the check wraps that call.
  dpc.run = [] { KeLowerIrql(PASSIVE_LEVEL); };
  m.QueueDispatch(dpc);
  auto r = ExpectBugCheck([&] { m.RunUntilIdle(); });
  EXPECT_EQ(r.code, mbug::kIrqlNotGreaterOrEqual);
  EXPECT_EQ(r.call, "KeLowerIrql");
}

TEST(SpinLock, AcquireRaisesToDispatchAndReleaseRestores) {
  Machine m;
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  EXPECT_EQ(lock, 0u);
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&lock);
  EXPECT_EQ(old, PASSIVE_LEVEL);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  // The lock word itself shows ownership: zero when free, non-zero while held.
  EXPECT_NE(lock, 0u);
  KeReleaseSpinLock(&lock, old);
  EXPECT_EQ(lock, 0u);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST(SpinLock, AContextSpinsUntilTheHolderReleases) {
  vx::machine::Settings settings;
  settings.preemption_ppm = 1'000'000;  // switch at every switch point
  Machine m(settings);
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  std::vector<int> order;
  bool dpc_tried = false;
  // Taken before the DPC is queued, so the DPC is certain to find the lock held.
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&lock);
  DispatchWork dpc;
  dpc.run = [&] {
    // Set before the acquire, since the DPC cannot get past it while the lock is held; the loop
    // below uses the flag to know that the DPC has started.
    dpc_tried = true;
    KeAcquireSpinLockAtDpcLevel(&lock);
    order.push_back(2);
    KeReleaseSpinLockFromDpcLevel(&lock);
  };
  m.QueueDispatch(dpc);
  // The holder passes switch points; the DPC starts on another processor and spins.
  for (int i = 0; i < 100 && !dpc_tried; ++i) KeQueryPerformanceCounter(nullptr);
  EXPECT_TRUE(dpc_tried);
  // Recorded while the lock is still held. If the lock failed to exclude the DPC, 2 could be
  // pushed first and the order check would fail.
  order.push_back(1);
  KeReleaseSpinLock(&lock, old);
  m.RunUntilIdle();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(SpinLock, ReacquiringAHeldLockStopsTheRun) {
  Machine m;
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KeAcquireSpinLockRaiseToDpc(&lock);
  // The same context already owns the lock, so spinning could never end; the run stops with a bug
  // check instead of hanging.
  auto r = ExpectBugCheck([&] { KeAcquireSpinLockAtDpcLevel(&lock); });
  EXPECT_EQ(r.code, mbug::kSpinLockAlreadyOwned);
}

TEST(SpinLock, ReleasingALockNotHeldStopsTheRun) {
  Machine m;
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KIRQL old;
  // Raised first so that the level is valid for this call and the missing ownership is the rule
  // that fails.
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  auto r = ExpectBugCheck([&] { KeReleaseSpinLockFromDpcLevel(&lock); });
  EXPECT_EQ(r.code, mbug::kSpinLockNotOwned);
}

TEST(SpinLock, ReleasingAtTheWrongLevelStopsTheRun) {
  Machine m;
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&lock);
  KIRQL dispatch;
  // The lock is properly owned here, so the level is the one thing wrong with the release.
  KeRaiseIrql(HIGH_LEVEL, &dispatch);
  auto r = ExpectBugCheck([&] { KeReleaseSpinLock(&lock, old); });
  EXPECT_EQ(r.code, mbug::kDriverVerifierDetectedViolation);
  EXPECT_EQ(r.args[0], kbug::kReleaseSpinLockBadIrql);
  EXPECT_EQ(r.args[1], HIGH_LEVEL);
}

// Each half uses its own Machine, so the bug check and the IRQL left by the first cannot affect
// the second.
TEST(SpinLock, TheAtDpcLevelFormsRefusePassiveCallers) {
  {
    Machine m;
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    auto r = ExpectBugCheck([&] { KeAcquireSpinLockAtDpcLevel(&lock); });
    EXPECT_EQ(r.code, mbug::kIrqlNotGreaterOrEqual);
  }
  {
    Machine m;
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL old = KeAcquireSpinLockRaiseToDpc(&lock);
    KeLowerIrql(old);  // a wrong drop to PASSIVE_LEVEL while the lock is held
    auto r = ExpectBugCheck([&] { KeReleaseSpinLockFromDpcLevel(&lock); });
    EXPECT_EQ(r.code, mbug::kDriverVerifierDetectedViolation);
    EXPECT_EQ(r.args[0], kbug::kReleaseSpinLockBadIrql);
  }
}

TEST(SpinLock, AcquiringAboveDispatchLevelStopsTheRun) {
  Machine m;
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KIRQL old;
  KeRaiseIrql(HIGH_LEVEL, &old);
  // A spin lock acquire may raise to DISPATCH_LEVEL but not lower to it, so a caller at HIGH_LEVEL
  // is refused.
  auto r = ExpectBugCheck([&] { KeAcquireSpinLockRaiseToDpc(&lock); });
  EXPECT_EQ(r.code, mbug::kIrqlNotLessOrEqual);
}

TEST(SpinLock, TakingTwoLocksInBothOrdersIsALockOrderViolation) {
  Machine m;
  KSPIN_LOCK port_lock, rx_lock;
  KeInitializeSpinLock(&port_lock);
  KeInitializeSpinLock(&rx_lock);
  // The names have no effect on locking; they appear in the violation text checked at the end.
  m.verifier().NameLock(&port_lock, "PortLock");
  m.verifier().NameLock(&rx_lock, "RxBufferLock");
  // This first pass is legal and teaches the verifier the order PortLock, then RxBufferLock.
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&port_lock);
  KeAcquireSpinLockAtDpcLevel(&rx_lock);
  KeReleaseSpinLockFromDpcLevel(&rx_lock);
  KeReleaseSpinLock(&port_lock, old);

  old = KeAcquireSpinLockRaiseToDpc(&rx_lock);
  // PortLock is free and there is a single context, so no deadlock happens here. The violation
  // comes from the reversed order alone, which could deadlock two processors.
  auto r = ExpectBugCheck([&] { KeAcquireSpinLockAtDpcLevel(&port_lock); });
  EXPECT_EQ(r.code, mbug::kDriverVerifierDetectedViolation);
  EXPECT_EQ(r.args[0], mbug::kViolationLockOrder);
  EXPECT_NE(r.call.find("PortLock taken while holding RxBufferLock"), std::string::npos);
}

TEST(SpinLock, ALockThatWasNeverInitialisedIsReportedNotSpunOn) {
  Machine m;
  // The value is non-zero, so a plain spin lock would take it as held and wait forever for an
  // owner that does not exist.
  KSPIN_LOCK lock = 0xCDCDCDCDCDCDCDCDull;  // uninitialised pool
  auto r = ExpectBugCheck([&] { KeAcquireSpinLockRaiseToDpc(&lock); });
  EXPECT_EQ(r.code, mbug::kDriverVerifierDetectedViolation);
  EXPECT_EQ(r.args[0], kbug::kCorruptSpinLock);
}

TEST(SpinLock, ANullLockStopsTheRunAsAnAccessViolation) {
  Machine m;
  // Initialising writes zero through the pointer, so null faults at once.
  auto r = ExpectBugCheck([&] { KeInitializeSpinLock(nullptr); });
  EXPECT_EQ(r.code, kbug::kKmodeExceptionNotHandled);
  // NTSTATUS is signed and this code is negative; the cast gives the unsigned 32-bit value
  // 0xC0000005 for the comparison.
  EXPECT_EQ(r.args[0], static_cast<uint32_t>(STATUS_ACCESS_VIOLATION));
}

}  // namespace

namespace {

TEST(Irql, PagedCodeRunsUpToApcLevelAndStopsTheRunAbove) {
  Machine m;
  // Passes at PASSIVE_LEVEL here and again at APC_LEVEL below, the highest level at which page
  // faults can be resolved.
  PAGED_CODE();
  KIRQL old;
  KeRaiseIrql(APC_LEVEL, &old);
  PAGED_CODE();
  KIRQL passive;
  KeRaiseIrql(DISPATCH_LEVEL, &passive);
  auto r = ExpectBugCheck([&] { PAGED_CODE(); });
  EXPECT_EQ(r.code, mbug::kIrqlNotLessOrEqual);
  // The second argument is the level the code ran at, and the fourth is the highest it was
  // allowed.
  EXPECT_EQ(r.args[1], DISPATCH_LEVEL);
  EXPECT_EQ(r.args[3], APC_LEVEL);
}

}  // namespace
