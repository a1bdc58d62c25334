// The application side of the machine, for tests and tools: which identity application contexts
// run with (checked against a device's security descriptor at every open), and the application's
// process as the kernel knows it (its pool quota).
#pragma once

#include "io/security.h"
#include "kernel/pool_quota.h"
#include "machine/machine.h"

namespace vx::win32 {

// The identity of application contexts that have none of their own; kUser unless set.
void SetDefaultIdentity(io::CallerIdentity identity);
// The identity of one context (an application thread).
void SetContextIdentity(machine::ContextId context, io::CallerIdentity identity);
io::CallerIdentity CurrentIdentity();

// Handles open on the calling context's machine (files and events), for leak checks.
size_t OpenHandleCount();

// The application's process: every context that calls the Win32 surface is one of its threads,
// so that pool quota drivers charge while serving them goes to it (kernel::PoolQuota).
kernel::ProcessId ApplicationProcess();

}  // namespace vx::win32
