// Time: the performance counter, system and interrupt time, stalls and delays. All times are on
// the simulated machine's virtual clock, in 100 ns units.
#pragma once

#include "kernel/ntstatus.h"
#include "kernel/types.h"

// The counter, and its frequency (ticks per second) when `PerformanceFrequency` is not NULL.
// Each read advances the virtual clock by a small quantum and is a switch point, so a loop on
// the counter ends and timers that fall due meanwhile fire on other processors.
LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency);
// System time: 100 ns units since 1 January 1601 (UTC).
void KeQuerySystemTime(PLARGE_INTEGER CurrentTime);
void KeQuerySystemTimePrecise(PLARGE_INTEGER CurrentTime);
// Interrupt time: 100 ns units since boot.
ULONGLONG KeQueryInterruptTime();
// Busy-waits on the counter for the given number of microseconds. Any level.
void KeStallExecutionProcessor(ULONG MicroSeconds);
// Puts the calling thread to sleep (PASSIVE_LEVEL or APC_LEVEL): a negative interval is relative,
// a positive one an absolute system time. Returns STATUS_SUCCESS.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                PLARGE_INTEGER Interval);
