// Bug-check codes and parameters the kernel stand-in raises, beyond those of the machine
// (machine/bugcheck.h).
#pragma once

#include <cstdint>

namespace vx::kernel::bugcheck {

// KMODE_EXCEPTION_NOT_HANDLED: a routine was handed a NULL pointer it must dereference.
// Parameter 1 is STATUS_ACCESS_VIOLATION, parameter 4 the number of the argument (1-based).
inline constexpr uint32_t kKmodeExceptionNotHandled = 0x1E;

// DRIVER_VERIFIER_DETECTED_VIOLATION (0xC4) parameter 1 values.
inline constexpr uint64_t kLowerToHigherIrql = 0x31;       // KeLowerIrql above the current level
inline constexpr uint64_t kReleaseSpinLockBadIrql = 0x32;  // spin lock released at a wrong level
inline constexpr uint64_t kCorruptSpinLock = 0x1010;       // a lock that holds no valid owner
inline constexpr uint64_t kMalformedString = 0x1012;  // a counted string longer than its maximum

// BAD_POOL_CALLER (0xC2) parameter 1 values.
inline constexpr uint64_t kPoolAllocateBadIrql = 0x08;
inline constexpr uint64_t kPoolFreeBadIrql = 0x09;
inline constexpr uint64_t kPoolMustSucceed = 0x9A;
inline constexpr uint64_t kPoolZeroTag = 0x9B;
inline constexpr uint64_t kPoolBadFlags = 0x1011;  // no, or more than one, pool type

// INVALID_KERNEL_HANDLE (0x93) parameter 2: the handle was not valid.
inline constexpr uint64_t kHandleInvalid = 1;

}  // namespace vx::kernel::bugcheck
