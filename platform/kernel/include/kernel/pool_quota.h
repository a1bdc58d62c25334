// Pool quota (a machine component): what ExAllocatePoolWithQuotaTag, and ExAllocatePool2 with
// POOL_FLAG_USE_QUOTA, charge to the process of the calling context, paged and non-paged pool
// apart, until the block is freed. A context belongs to the system process unless a process
// claimed it as one of its threads (the Win32 surface claims the contexts that call it). Every
// process starts without limits; a limit refuses the charge that would pass it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "machine/machine.h"

namespace vx::kernel {

using ProcessId = uint32_t;
inline constexpr ProcessId kSystemProcess = 4;
inline constexpr size_t kNoQuotaLimit = SIZE_MAX;

// Bytes charged to a process, by pool.
struct PoolQuotaUse {
  size_t paged = 0;
  size_t non_paged = 0;
};

class PoolQuota {
 public:
  explicit PoolQuota(machine::Machine& machine);

  // A new process, with nothing charged and no limits.
  ProcessId NewProcess();
  // Makes `context` a thread of `process`.
  void Attach(machine::ContextId context, ProcessId process);
  // The process of `context`: the one that claimed it, else the system process.
  ProcessId ProcessOf(machine::ContextId context) const;

  void SetLimits(ProcessId process, size_t paged, size_t non_paged);
  PoolQuotaUse Charged(ProcessId process) const;

  // Charges `bytes` of one pool to `process`; false, charging nothing, when that would pass the
  // process's limit.
  bool Charge(ProcessId process, bool paged, size_t bytes);
  void Return(ProcessId process, bool paged, size_t bytes);

 private:
  struct Account {
    PoolQuotaUse charged;
    PoolQuotaUse limit{kNoQuotaLimit, kNoQuotaLimit};
  };
  std::map<ProcessId, Account> accounts_;
  std::map<machine::ContextId, ProcessId> threads_;
  ProcessId next_ = kSystemProcess + 4;
};

}  // namespace vx::kernel
