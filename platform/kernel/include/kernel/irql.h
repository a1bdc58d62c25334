// Interrupt request levels and spin locks.
//
// Rules the verifier enforces (a broken rule stops the run with a bug check):
// - KeRaiseIrql to a level below the current one: IRQL_NOT_GREATER_OR_EQUAL (0x09).
// - KeLowerIrql to a level above the current one: DRIVER_VERIFIER_DETECTED_VIOLATION (0xC4, 0x31).
// - Lowering below the level the matching raise started from (or below the level the context
//   runs at, DISPATCH_LEVEL for DPCs): IRQL_NOT_GREATER_OR_EQUAL (0x09).
// - Acquiring a spin lock above DISPATCH_LEVEL: IRQL_NOT_LESS_OR_EQUAL (0x0A); the at-DPC-level
//   forms below DISPATCH_LEVEL: IRQL_NOT_GREATER_OR_EQUAL (0x09).
// - Releasing a spin lock with KeReleaseSpinLock at any level but DISPATCH_LEVEL, or with
//   KeReleaseSpinLockFromDpcLevel below it: DRIVER_VERIFIER_DETECTED_VIOLATION (0xC4, 0x32).
// - Acquiring a lock the caller holds (0x0F), releasing one it does not hold (0x10), taking two
//   locks in the reverse of an order seen before (0xC4, lock order).
//
// Acquiring and releasing are switch points. A lock held by another context makes the caller
// spin: the machine runs other contexts until the lock is free.
#pragma once

#include "kernel/types.h"

inline constexpr KIRQL PASSIVE_LEVEL = 0;
inline constexpr KIRQL LOW_LEVEL = 0;
inline constexpr KIRQL APC_LEVEL = 1;
inline constexpr KIRQL DISPATCH_LEVEL = 2;
inline constexpr KIRQL CMCI_LEVEL = 5;
inline constexpr KIRQL CLOCK_LEVEL = 13;
inline constexpr KIRQL IPI_LEVEL = 14;
inline constexpr KIRQL POWER_LEVEL = 14;
inline constexpr KIRQL PROFILE_LEVEL = 15;
inline constexpr KIRQL HIGH_LEVEL = 15;

KIRQL KeGetCurrentIrql();
void KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql);
void KeLowerIrql(KIRQL NewIrql);
KIRQL KeRaiseIrqlToDpcLevel();

void KeInitializeSpinLock(PKSPIN_LOCK SpinLock);
// Raises to DISPATCH_LEVEL and acquires; returns the previous level for KeReleaseSpinLock.
KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock);
void KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql);
void KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);
// For callers already at DISPATCH_LEVEL: no change of level.
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock);

// Marks a routine that may only run where paging is allowed (at or below APC_LEVEL). The verifier
// stops the run above it with IRQL_NOT_LESS_OR_EQUAL, as a page fault at that level would.
void KeCheckPagedCode(const char* Routine);
#define PAGED_CODE() KeCheckPagedCode(__func__)

// Stops the system with a bug check.
[[noreturn]] void KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR BugCheckParameter1,
                               ULONG_PTR BugCheckParameter2, ULONG_PTR BugCheckParameter3,
                               ULONG_PTR BugCheckParameter4);
