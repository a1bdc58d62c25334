// Framework wait locks: one holder at a time, waiting with and without a time-out, trying, and
// the verifier's stops for recursion, a release by a non-holder and a wait at DISPATCH_LEVEL.
#include <gtest/gtest.h>

#include "contract_bed.h"
#include "test_support/bugcheck_matchers.h"
#include "wdf/verifier_codes.h"

namespace vx::wdf::contract {
namespace {

using machine::Milliseconds;

WDFWAITLOCK MakeLock() {
  WDFWAITLOCK lock = nullptr;
  EXPECT_EQ(WdfWaitLockCreate(WDF_NO_OBJECT_ATTRIBUTES, &lock), STATUS_SUCCESS);
  return lock;
}

// A second context waits for the holder's release (5 ms later); a try or a 2 ms wait meanwhile
// times out.
TEST(WdfWaitLock, OneHolderAtATime) {
  machine::Machine m;
  ContractBed bed(m);
  bed.Start();
  WDFWAITLOCK lock = MakeLock();
  ASSERT_EQ(WdfWaitLockAcquire(lock, nullptr), STATUS_SUCCESS);
  machine::Ticks got = 0;
  NTSTATUS tried = STATUS_PENDING, timed = STATUS_PENDING;
  const machine::Ticks start = m.Now();
  const machine::ContextId other = m.Spawn("other", [&] {
    LONGLONG zero = 0;
    tried = WdfWaitLockAcquire(lock, &zero);
    LONGLONG two_ms = -static_cast<LONGLONG>(Milliseconds(2));
    timed = WdfWaitLockAcquire(lock, &two_ms);
    if (WdfWaitLockAcquire(lock, nullptr) == STATUS_SUCCESS) got = m.Now();
    WdfWaitLockRelease(lock);
  });
  m.Sleep(Milliseconds(5));
  WdfWaitLockRelease(lock);
  m.Join(other);
  EXPECT_EQ(tried, STATUS_TIMEOUT);
  EXPECT_EQ(timed, STATUS_TIMEOUT);
  EXPECT_GE(got - start, Milliseconds(5));
  EXPECT_LT(got - start, Milliseconds(6));
  LONGLONG zero = 0;
  EXPECT_EQ(WdfWaitLockAcquire(lock, &zero), STATUS_SUCCESS);
  WdfWaitLockRelease(lock);
}

TEST(WdfWaitLock, RecursionAndReleaseByANonHolderStopTheRun) {
  for (bool recursion : {true, false}) {
    SCOPED_TRACE(recursion ? "recursion" : "release by a non-holder");
    machine::Machine m;
    ContractBed bed(m);
    bed.Start();
    WDFWAITLOCK lock = MakeLock();
    auto report = vx::test::ExpectBugCheck([&] {
      if (recursion) {
        ASSERT_EQ(WdfWaitLockAcquire(lock, nullptr), STATUS_SUCCESS);
        WdfWaitLockAcquire(lock, nullptr);
      } else {
        WdfWaitLockRelease(lock);
      }
    });
    EXPECT_EQ(report.code, machine::bugcheck::kWdfViolation);
    EXPECT_EQ(report.args[0], recursion ? kWdfWaitLockRecursion : kWdfWaitLockNotHeld);
  }
}

}  // namespace
}  // namespace vx::wdf::contract
