// Wait locks: a framework mutex for code at PASSIVE_LEVEL. The holder stays at its IRQL (the
// framework enters a critical region instead of raising it); a lock is not recursive.
#pragma once

#include "wdf/object.h"

// The parent is the driver unless the attributes name another.
NTSTATUS WdfWaitLockCreate(PWDF_OBJECT_ATTRIBUTES LockAttributes, WDFWAITLOCK* Lock);
// Timeout NULL waits as long as it takes (PASSIVE_LEVEL); a relative time (negative, 100 ns units)
// waits at most that long and 0 only tries (either up to APC_LEVEL). STATUS_SUCCESS when the lock
// is taken, STATUS_TIMEOUT when not. Acquiring a lock the caller holds stops the run.
NTSTATUS WdfWaitLockAcquire(WDFWAITLOCK Lock, PLONGLONG Timeout);
// Releasing a lock the caller does not hold stops the run.
void WdfWaitLockRelease(WDFWAITLOCK Lock);
