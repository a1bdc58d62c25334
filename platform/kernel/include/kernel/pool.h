// Pool allocation. Blocks carry a four-character tag, first character in the lowest byte, so that
// the tag reads "COMX" in memory: write it as PoolTag("COMX") (multi-character constants are
// not portable C++).
//
// ExAllocatePool2 zeroes the block unless POOL_FLAG_UNINITIALIZED is given; every other
// uninitialised block is filled with a pattern, and freed blocks are poisoned and kept out of
// reuse for a while, so that reading uninitialised or freed pool shows. Paged pool is allowed up
// to APC_LEVEL, non-paged up to DISPATCH_LEVEL. A zero tag, a free of an unknown block, a double
// free or a free with the wrong tag stops the run with BAD_POOL_CALLER (0xC2).
//
// ExAllocatePoolWithQuotaTag, and ExAllocatePool2 with POOL_FLAG_USE_QUOTA, charge the block to
// the pool quota of the calling thread's process until it is freed (kernel/pool_quota.h). The
// exception Windows raises when a request cannot be met (ExAllocatePoolWithQuotaTag without
// POOL_QUOTA_FAIL_INSTEAD_OF_RAISE, ExAllocatePool2 with POOL_FLAG_RAISE_ON_FAILURE) reaches no
// handler in a driver built without them: the run stops with KMODE_EXCEPTION_NOT_HANDLED (0x1E),
// parameter 1 STATUS_QUOTA_EXCEEDED or STATUS_INSUFFICIENT_RESOURCES.
#pragma once

#include "kernel/types.h"

using POOL_FLAGS = ULONG64;
inline constexpr POOL_FLAGS POOL_FLAG_USE_QUOTA = 0x0000000000000001ull;
inline constexpr POOL_FLAGS POOL_FLAG_UNINITIALIZED = 0x0000000000000002ull;
inline constexpr POOL_FLAGS POOL_FLAG_SESSION = 0x0000000000000004ull;
inline constexpr POOL_FLAGS POOL_FLAG_CACHE_ALIGNED = 0x0000000000000008ull;
inline constexpr POOL_FLAGS POOL_FLAG_RAISE_ON_FAILURE = 0x0000000000000020ull;
inline constexpr POOL_FLAGS POOL_FLAG_NON_PAGED = 0x0000000000000040ull;
inline constexpr POOL_FLAGS POOL_FLAG_NON_PAGED_EXECUTE = 0x0000000000000080ull;
inline constexpr POOL_FLAGS POOL_FLAG_PAGED = 0x0000000000000100ull;
inline constexpr POOL_FLAGS POOL_FLAG_SPECIAL_POOL = 0x0000000100000000ull;

enum POOL_TYPE {
  NonPagedPool = 0,
  NonPagedPoolExecute = 0,
  PagedPool = 1,
  NonPagedPoolMustSucceed = 2,
  DontUseThisType = 3,
  NonPagedPoolCacheAligned = 4,
  PagedPoolCacheAligned = 5,
  NonPagedPoolCacheAlignedMustS = 6,
  MaxPoolType = 7,
  NonPagedPoolSession = 32,
  PagedPoolSession = 33,
  NonPagedPoolNx = 512,
  NonPagedPoolNxCacheAligned = 516,
  NonPagedPoolSessionNx = 544,
};

// Or-ed into the pool type of ExAllocatePoolWithQuotaTag: answer NULL instead of raising.
inline constexpr ULONG POOL_QUOTA_FAIL_INSTEAD_OF_RAISE = 8;

// The tag of four characters, first character in the lowest byte.
constexpr ULONG PoolTag(const char (&four)[5]) {
  return ULONG(UCHAR(four[0])) | ULONG(UCHAR(four[1])) << 8 | ULONG(UCHAR(four[2])) << 16 |
         ULONG(UCHAR(four[3])) << 24;
}

// Exactly one of POOL_FLAG_NON_PAGED, POOL_FLAG_NON_PAGED_EXECUTE and POOL_FLAG_PAGED. Returns
// NULL when the memory is not available.
PVOID ExAllocatePool2(POOL_FLAGS Flags, SIZE_T NumberOfBytes, ULONG Tag);
PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
PVOID ExAllocatePoolWithQuotaTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
void ExFreePoolWithTag(PVOID P, ULONG Tag);
void ExFreePool(PVOID P);
