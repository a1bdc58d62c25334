// The interlocked operations: each reads, changes and writes one aligned 32-bit value as a single
// step that no other processor can split, at any IRQL, and returns the documented value (the
// value before the change, except Increment and Decrement, which return the new value). Each is a
// switch point, as a contended bus cycle is where another processor gets in.
#pragma once

#include "kernel/types.h"

LONG InterlockedIncrement(LONG volatile* Addend);
LONG InterlockedDecrement(LONG volatile* Addend);
LONG InterlockedExchange(LONG volatile* Target, LONG Value);
LONG InterlockedExchangeAdd(LONG volatile* Addend, LONG Value);
LONG InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comparand);
LONG InterlockedOr(LONG volatile* Destination, LONG Value);
LONG InterlockedAnd(LONG volatile* Destination, LONG Value);
