/*
 * Keeps paged and non-paged pool use per process against a limit, and maps each execution context
 * to the process it is charged to.
 */
#include "kernel/pool_quota.h"

namespace vx::kernel {

PoolQuota::PoolQuota(machine::Machine&) { accounts_[kSystemProcess]; }

ProcessId PoolQuota::NewProcess() {
  ProcessId process = next_;
  next_ += 4;  // process ids are multiples of 4, as Windows gives them
  accounts_[process];
  return process;
}

void PoolQuota::Attach(machine::ContextId context, ProcessId process) {
  threads_[context] = process;
}

ProcessId PoolQuota::ProcessOf(machine::ContextId context) const {
  // A context that was never attached counts as the system process, whose account the constructor
  // makes.
  auto it = threads_.find(context);
  return it == threads_.end() ? kSystemProcess : it->second;
}

void PoolQuota::SetLimits(ProcessId process, size_t paged, size_t non_paged) {
  accounts_[process].limit = PoolQuotaUse{paged, non_paged};
}

PoolQuotaUse PoolQuota::Charged(ProcessId process) const {
  auto it = accounts_.find(process);
  return it == accounts_.end() ? PoolQuotaUse{} : it->second.charged;
}

bool PoolQuota::Charge(ProcessId process, bool paged, size_t bytes) {
  Account& account = accounts_[process];
  size_t& charged = paged ? account.charged.paged : account.charged.non_paged;
  size_t limit = paged ? account.limit.paged : account.limit.non_paged;
  // Testing bytes first keeps limit - bytes from wrapping below zero. With limit 100 and 80
  // charged, 30 is refused because 80 > 70, and the charge stays at 80.
  if (bytes > limit || charged > limit - bytes) return false;
  charged += bytes;
  return true;
}

void PoolQuota::Return(ProcessId process, bool paged, size_t bytes) {
  Account& account = accounts_[process];
  (paged ? account.charged.paged : account.charged.non_paged) -= bytes;
}

}  // namespace vx::kernel
