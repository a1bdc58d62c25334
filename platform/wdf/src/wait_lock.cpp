// Framework wait locks on the machine's waits.
#include "model.h"

namespace vx::wdf {
namespace {

// Gives drivers a mutual-exclusion lock whose whole state is one field, the context that owns it.
// Create registers the object under the driver by default and returns its handle; acquire resolves
// the handle, waits until no context owns the lock and records the caller; release clears the
// owner. The context that acquired the lock is the one that has to release it, and it must not
// acquire it again while holding it.
class WaitLock : public Object {
 public:
  WaitLock() : Object(Kind::kWaitLock) {}
  machine::ContextId owner = machine::kNoContext;
};

}  // namespace
}  // namespace vx::wdf

NTSTATUS WdfWaitLockCreate(PWDF_OBJECT_ATTRIBUTES LockAttributes, WDFWAITLOCK* Lock) {
  auto& fx = vx::wdf::Framework::Get("WdfWaitLockCreate");
  if (Lock == nullptr) fx.Violation("WdfWaitLockCreate", vx::wdf::kWdfBadParameter, nullptr);
  *Lock = nullptr;
  auto lock = std::make_shared<vx::wdf::WaitLock>();
  vx::wdf::WaitLock* l = lock.get();
  NTSTATUS status = fx.Register(std::move(lock), LockAttributes, fx.driver);
  if (!NT_SUCCESS(status)) return status;
  *Lock = reinterpret_cast<WDFWAITLOCK>(l->handle);
  return STATUS_SUCCESS;
}

NTSTATUS WdfWaitLockAcquire(WDFWAITLOCK Lock, PLONGLONG Timeout) {
  constexpr const char* kCall = "WdfWaitLockAcquire";
  auto& fx = vx::wdf::Framework::Get(kCall);
  auto* l = fx.As<vx::wdf::WaitLock>(Lock, vx::wdf::Kind::kWaitLock, kCall);
  vx::machine::Machine& m = fx.machine;
  const bool waits = Timeout == nullptr || *Timeout != 0;
  // A null time-out needs PASSIVE_LEVEL; one with a value allows APC_LEVEL. A value of zero only
  // tries the lock, so the dispatch-work test below is skipped for it, but the level limit still
  // holds.
  const uint8_t limit = Timeout == nullptr ? vx::machine::kPassiveLevel : vx::machine::kApcLevel;
  if (m.CurrentIrql() > limit || (waits && m.AtDispatchWork())) {
    fx.Violation(kCall, vx::wdf::kWdfWaitAtRaisedIrql, Lock, m.CurrentIrql());
  }
  const vx::machine::ContextId self = m.CurrentContext();
  if (l->owner == self) fx.Violation(kCall, vx::wdf::kWdfWaitLockRecursion, Lock);
  // Other contexts may run here and take or free the lock, so the ownership test has to follow it.
  m.SwitchPoint("wait lock acquire");
  if (l->owner != vx::machine::kNoContext) {
    // STATUS_TIMEOUT passes NT_SUCCESS, so a caller must compare with STATUS_SUCCESS to know that
    // it holds the lock.
    if (!waits) return STATUS_TIMEOUT;
    // A relative time-out is negative; an absolute one (positive) is taken as relative too.
    const vx::machine::Ticks limit_ticks =
        Timeout == nullptr ? vx::machine::kInfinite : (*Timeout < 0 ? -*Timeout : *Timeout);
    if (!m.WaitUntil([l] { return l->owner == vx::machine::kNoContext; }, limit_ticks,
                     "wait lock")) {
      return STATUS_TIMEOUT;
    }
  }
  l->owner = self;
  return STATUS_SUCCESS;
}

void WdfWaitLockRelease(WDFWAITLOCK Lock) {
  constexpr const char* kCall = "WdfWaitLockRelease";
  auto& fx = vx::wdf::Framework::Get(kCall);
  auto* l = fx.As<vx::wdf::WaitLock>(Lock, vx::wdf::Kind::kWaitLock, kCall);
  if (l->owner != fx.machine.CurrentContext()) {
    fx.Violation(kCall, vx::wdf::kWdfWaitLockNotHeld, Lock);
  }
  // Cleared before the switch point, so a waiter that runs there finds the lock free.
  l->owner = vx::machine::kNoContext;
  fx.machine.SwitchPoint("wait lock release");
}
