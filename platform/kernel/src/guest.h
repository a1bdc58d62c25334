// Helpers shared by the stand-in routines: the calling machine, and stopping the run on a NULL
// pointer a routine must dereference.
#pragma once

#include "kernel/bugcheck_codes.h"
#include "kernel/ntstatus.h"
#include "machine/machine.h"
#include "machine/verifier.h"

namespace vx::kernel::detail {

inline machine::Machine& Guest(const char* routine) { return machine::Machine::Require(routine); }

// KMODE_EXCEPTION_NOT_HANDLED with STATUS_ACCESS_VIOLATION, naming the argument (1-based).
[[noreturn]] inline void NullArgument(machine::Machine& m, const char* routine, int argument) {
  m.BugCheck(bugcheck::kKmodeExceptionNotHandled, routine,
             static_cast<uint32_t>(STATUS_ACCESS_VIOLATION), 0, 0, static_cast<uint64_t>(argument));
}

inline void RequirePointer(machine::Machine& m, const void* p, const char* routine, int argument) {
  if (p == nullptr) NullArgument(m, routine, argument);
}

}  // namespace vx::kernel::detail
