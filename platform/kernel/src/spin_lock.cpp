// Spin locks. A KSPIN_LOCK is 0 when free; a held lock stores kOwnedMark with the owner's
// context id, so that a lock that was never initialised (or was overwritten) is told apart from
// one another context holds.
#include "guest.h"
#include "irql_rules.h"
#include "kernel/irql.h"

namespace {

using vx::kernel::detail::Guest;
using vx::kernel::detail::RequirePointer;
namespace mbug = vx::machine::bugcheck;
namespace kbug = vx::kernel::bugcheck;

// The mark fills the top 16 bits and the owner the low 48, so the two constants must not overlap.
constexpr KSPIN_LOCK kOwnedMark = 0x5A5A000000000000ull;
constexpr KSPIN_LOCK kOwnerMask = 0x0000FFFFFFFFFFFFull;

// One is added so that context 0 still gives a non-zero owner part: it stores 0x5A5A000000000001.
// IsOwnerValue can then reject a bare mark.
KSPIN_LOCK OwnerValue(vx::machine::Machine& m) { return kOwnedMark | (m.CurrentContext() + 1ull); }

bool IsOwnerValue(KSPIN_LOCK value) {
  return (value & ~kOwnerMask) == kOwnedMark && (value & kOwnerMask) != 0;
}

// Expects the caller to have dealt with the IRQL. A word that is neither 0 nor an owner value
// stops with a bug check, since spinning on it might never end. The final test and the store are
// separate plain accesses, so no switch to another context may come between them.
void AcquireAtDpc(vx::machine::Machine& m, PKSPIN_LOCK lock, const char* call) {
  m.verifier().BeforeAcquire(lock, call);
  m.SwitchPoint(call);
  volatile KSPIN_LOCK* word = lock;
  if (*word != 0 && !IsOwnerValue(*word)) {
    m.BugCheck(mbug::kDriverVerifierDetectedViolation, call, kbug::kCorruptSpinLock,
               reinterpret_cast<uint64_t>(lock), *word);
  }
  m.SpinUntil([word] { return *word == 0; }, call);
  *word = OwnerValue(m);
  m.verifier().Acquired(lock);
}

void ReleaseFromDpc(vx::machine::Machine& m, PKSPIN_LOCK lock, const char* call) {
  m.verifier().Released(lock, call);
  // Comparing the whole word catches a free lock, another context's lock and an overwritten one in
  // a single test.
  if (*lock != OwnerValue(m)) {
    m.BugCheck(mbug::kSpinLockNotOwned, call, reinterpret_cast<uint64_t>(lock), *lock);
  }
  *lock = 0;
}

// With exactly set, an IRQL above DISPATCH_LEVEL is refused too; otherwise DISPATCH_LEVEL is just
// the minimum.
void RequireDispatchForRelease(vx::machine::Machine& m, PKSPIN_LOCK lock, bool exactly,
                               const char* call) {
  KIRQL irql = m.CurrentIrql();
  if (irql < DISPATCH_LEVEL || (exactly && irql != DISPATCH_LEVEL)) {
    m.BugCheck(mbug::kDriverVerifierDetectedViolation, call, kbug::kReleaseSpinLockBadIrql, irql,
               reinterpret_cast<uint64_t>(lock));
  }
}

}  // namespace

void KeInitializeSpinLock(PKSPIN_LOCK SpinLock) {
  auto& m = Guest("KeInitializeSpinLock");
  RequirePointer(m, SpinLock, "KeInitializeSpinLock", 1);
  *SpinLock = 0;
  m.verifier().LockInitialized(SpinLock);
}

KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock) {
  constexpr const char* kCall = "KeAcquireSpinLockRaiseToDpc";
  auto& m = Guest(kCall);
  RequirePointer(m, SpinLock, kCall, 1);
  m.verifier().RequireAtMost(DISPATCH_LEVEL, kCall);
  // The IRQL goes up before the lock is taken. In the other order, a DPC could interrupt the
  // holder on its own processor and spin for a lock that cannot be released.
  KIRQL old = vx::kernel::detail::RaiseIrql(m, DISPATCH_LEVEL, kCall);
  AcquireAtDpc(m, SpinLock, kCall);
  return old;
}

void KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql) {
  constexpr const char* kCall = "KeAcquireSpinLock";
  auto& m = Guest(kCall);
  RequirePointer(m, SpinLock, kCall, 1);
  RequirePointer(m, OldIrql, kCall, 2);
  m.verifier().RequireAtMost(DISPATCH_LEVEL, kCall);
  *OldIrql = vx::kernel::detail::RaiseIrql(m, DISPATCH_LEVEL, kCall);
  AcquireAtDpc(m, SpinLock, kCall);
}

void KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql) {
  constexpr const char* kCall = "KeReleaseSpinLock";
  auto& m = Guest(kCall);
  RequirePointer(m, SpinLock, kCall, 1);
  RequireDispatchForRelease(m, SpinLock, true, kCall);
  // The lock is freed while still at DISPATCH_LEVEL, for the same reason the acquire raises first.
  // The switch point comes last, when the lock is free and the IRQL restored.
  ReleaseFromDpc(m, SpinLock, kCall);
  vx::kernel::detail::LowerIrql(m, NewIrql, kCall);
  m.SwitchPoint(kCall);
}

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) {
  constexpr const char* kCall = "KeAcquireSpinLockAtDpcLevel";
  auto& m = Guest(kCall);
  RequirePointer(m, SpinLock, kCall, 1);
  // Does not raise the IRQL, so the caller must already be at DISPATCH_LEVEL or above.
  KIRQL irql = m.CurrentIrql();
  if (irql < DISPATCH_LEVEL) {
    m.BugCheck(mbug::kIrqlNotGreaterOrEqual, kCall, irql, DISPATCH_LEVEL,
               reinterpret_cast<uint64_t>(SpinLock));
  }
  AcquireAtDpc(m, SpinLock, kCall);
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock) {
  constexpr const char* kCall = "KeReleaseSpinLockFromDpcLevel";
  auto& m = Guest(kCall);
  RequirePointer(m, SpinLock, kCall, 1);
  // Accepts a higher IRQL, matching KeAcquireSpinLockAtDpcLevel, and leaves it unchanged.
  RequireDispatchForRelease(m, SpinLock, false, kCall);
  ReleaseFromDpc(m, SpinLock, kCall);
  m.SwitchPoint(kCall);
}
