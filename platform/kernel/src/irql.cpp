/*
 * Moves the current context between interrupt levels and stops the run when a move breaks the
 * rules. RaiseIrql pushes the level it left onto the context's list, and LowerIrql checks against
 * the last entry and pops it, so raises and lowers must nest. The Ke routines find the calling
 * machine and pass their own name along for the report.
 */
#include "kernel/irql.h"

#include "guest.h"
#include "irql_rules.h"

namespace vx::kernel::detail {

namespace {
// The lowest level a context may drop to when it has no raise outstanding.
KIRQL BaseIrql(machine::Machine& m) { return m.AtDispatchWork() ? DISPATCH_LEVEL : PASSIVE_LEVEL; }
}  // namespace

KIRQL RaiseIrql(machine::Machine& m, KIRQL level, const char* call) {
  KIRQL current = m.CurrentIrql();
  if (level < current) {
    m.BugCheck(machine::bugcheck::kIrqlNotGreaterOrEqual, call, current, level);
  }
  if (level > HIGH_LEVEL) m.BugCheck(machine::bugcheck::kIrqlNotLessOrEqual, call, 0, level);
  // Recorded even when level equals the current one, so each raise has an entry for its lower to
  // remove.
  m.Component<IrqlState>().RaisesOf(m.CurrentContext()).push_back(current);
  m.SetCurrentIrql(level);
  return current;
}

void LowerIrql(machine::Machine& m, KIRQL level, const char* call) {
  KIRQL current = m.CurrentIrql();
  if (level > current) {
    m.BugCheck(machine::bugcheck::kDriverVerifierDetectedViolation, call,
               bugcheck::kLowerToHigherIrql, current, level);
  }
  std::vector<KIRQL>& raises = m.Component<IrqlState>().RaisesOf(m.CurrentContext());
  // After raises from 0 to 1 and from 1 to 2 the list holds 0 and 1. Lowering straight to 0 stops
  // the run, because the floor is 1.
  KIRQL floor = raises.empty() ? BaseIrql(m) : raises.back();
  if (level < floor) {
    m.BugCheck(machine::bugcheck::kIrqlNotGreaterOrEqual, call, current, level, floor);
  }
  if (!raises.empty()) raises.pop_back();
  m.SetCurrentIrql(level);
}

}  // namespace vx::kernel::detail

using vx::kernel::detail::Guest;

KIRQL KeGetCurrentIrql() { return Guest("KeGetCurrentIrql").CurrentIrql(); }

void KeCheckPagedCode(const char* Routine) {
  Guest("PAGED_CODE").verifier().RequireAtMost(APC_LEVEL, Routine);
}

void KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql) {
  auto& m = Guest("KeRaiseIrql");
  // Checked before the raise, so a null pointer is reported with the level still unchanged.
  vx::kernel::detail::RequirePointer(m, OldIrql, "KeRaiseIrql", 2);
  *OldIrql = vx::kernel::detail::RaiseIrql(m, NewIrql, "KeRaiseIrql");
}

void KeLowerIrql(KIRQL NewIrql) {
  vx::kernel::detail::LowerIrql(Guest("KeLowerIrql"), NewIrql, "KeLowerIrql");
}

KIRQL KeRaiseIrqlToDpcLevel() {
  return vx::kernel::detail::RaiseIrql(Guest("KeRaiseIrqlToDpcLevel"), DISPATCH_LEVEL,
                                       "KeRaiseIrqlToDpcLevel");
}

void KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR BugCheckParameter1, ULONG_PTR BugCheckParameter2,
                  ULONG_PTR BugCheckParameter3, ULONG_PTR BugCheckParameter4) {
  Guest("KeBugCheckEx")
      .BugCheck(BugCheckCode, "KeBugCheckEx", BugCheckParameter1, BugCheckParameter2,
                BugCheckParameter3, BugCheckParameter4);
}
