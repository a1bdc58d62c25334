// The NT kernel and HAL surface that driver and framework code include. Guest code sees only
// the documented Windows names declared here; the host-side helpers (registry seeding, captured
// debug output, the object namespace, pool fault injection) have headers of their own.
#pragma once

#include "kernel/debug.h"
#include "kernel/interlocked.h"
#include "kernel/irql.h"
#include "kernel/memory.h"
#include "kernel/ntstatus.h"
#include "kernel/objects.h"
#include "kernel/pool.h"
#include "kernel/registry.h"
#include "kernel/strings.h"
#include "kernel/system.h"
#include "kernel/timing.h"
#include "kernel/types.h"
