// The application side of the machine, for tests and tools: which identity application contexts
// run with (checked against a device's security descriptor at every open).
#pragma once

#include "io/security.h"
#include "machine/machine.h"

namespace vx::win32 {

// The identity of application contexts that have none of their own; kUser unless set.
void SetDefaultIdentity(io::CallerIdentity identity);
// The identity of one context (an application thread).
void SetContextIdentity(machine::ContextId context, io::CallerIdentity identity);
io::CallerIdentity CurrentIdentity();

// Handles open on the calling context's machine (files and events), for leak checks.
size_t OpenHandleCount();

}  // namespace vx::win32
