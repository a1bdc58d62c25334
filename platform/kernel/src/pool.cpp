/*
 * Translates the pool routines a driver calls into calls on the machine's PoolAllocator. The
 * allocating routines decode flags or a pool type into paged or non-paged, zeroed or not, and
 * charged to a quota or not, stopping the run on a bad request. A failed allocation then becomes
 * either a null result or a stopped run, depending on the routine and its flags. The freeing
 * routines differ only in whether the tag is checked.
 */
#include "kernel/pool.h"

#include "guest.h"
#include "kernel/pool_allocator.h"

namespace {

using vx::kernel::PoolAllocator;
using vx::kernel::detail::Guest;
namespace kbug = vx::kernel::bugcheck;

constexpr POOL_FLAGS kTypeFlags =
    POOL_FLAG_NON_PAGED | POOL_FLAG_NON_PAGED_EXECUTE | POOL_FLAG_PAGED;
constexpr POOL_FLAGS kKnownRequiredFlags = POOL_FLAG_USE_QUOTA | POOL_FLAG_UNINITIALIZED |
                                           POOL_FLAG_SESSION | POOL_FLAG_CACHE_ALIGNED |
                                           POOL_FLAG_RAISE_ON_FAILURE | kTypeFlags;
// Unknown flags are rejected only in the low 32 bits; unknown bits above them are ignored.
constexpr POOL_FLAGS kRequiredRange = 0x00000000FFFFFFFFull;

// Paged or not, from a POOL_TYPE; stops the run for the types that must not be used.
bool PagedFromType(vx::machine::Machine& m, POOL_TYPE type, SIZE_T bytes, const char* call) {
  switch (type) {
    case NonPagedPool:
    case NonPagedPoolCacheAligned:
    case NonPagedPoolSession:
    case NonPagedPoolNx:
    case NonPagedPoolNxCacheAligned:
    case NonPagedPoolSessionNx:
      return false;
    case PagedPool:
    case PagedPoolCacheAligned:
    case PagedPoolSession:
      return true;
    // Obsolete types get a report code of their own, apart from values that are not known at all.
    case NonPagedPoolMustSucceed:
    case NonPagedPoolCacheAlignedMustS:
      m.BugCheck(vx::machine::bugcheck::kBadPoolCaller, call, kbug::kPoolMustSucceed, type, bytes);
    default:
      m.BugCheck(vx::machine::bugcheck::kBadPoolCaller, call, kbug::kPoolBadFlags, type, bytes);
  }
}

// Stops the run as the exception Windows raises for a request that cannot be met would.
[[noreturn]] void RaiseFailure(vx::machine::Machine& m, const char* call, NTSTATUS failure) {
  m.BugCheck(kbug::kKmodeExceptionNotHandled, call, static_cast<uint32_t>(failure));
}

}  // namespace

PVOID ExAllocatePool2(POOL_FLAGS Flags, SIZE_T NumberOfBytes, ULONG Tag) {
  constexpr const char* kCall = "ExAllocatePool2";
  auto& m = Guest(kCall);
  POOL_FLAGS type = Flags & kTypeFlags;
  // Clearing the lowest set bit leaves zero only if a single bit was set: 0x40 & 0x3F is 0, but
  // 0xC0 & 0xBF is 0x80. So exactly one pool kind must be named.
  bool one_type = type != 0 && (type & (type - 1)) == 0;
  if (!one_type || (Flags & kRequiredRange & ~kKnownRequiredFlags) != 0) {
    m.BugCheck(vx::machine::bugcheck::kBadPoolCaller, kCall, kbug::kPoolBadFlags, Flags,
               NumberOfBytes);
  }
  // Memory is zeroed unless the caller opts out, unlike in the older routines below, which pass
  // false.
  bool zero = (Flags & POOL_FLAG_UNINITIALIZED) == 0;
  bool paged = type == POOL_FLAG_PAGED;
  auto& pool = m.Component<PoolAllocator>();
  // Preset because the uncharged Allocate reports failure only by returning null; AllocateCharged
  // overwrites it with the actual reason.
  NTSTATUS failure = STATUS_INSUFFICIENT_RESOURCES;
  PVOID block = (Flags & POOL_FLAG_USE_QUOTA) != 0
                    ? pool.AllocateCharged(NumberOfBytes, Tag, paged, zero, kCall, &failure)
                    : pool.Allocate(NumberOfBytes, Tag, paged, zero, kCall);
  // Without the raise flag the caller gets null and has to check for it.
  if (block == nullptr && (Flags & POOL_FLAG_RAISE_ON_FAILURE) != 0)
    RaiseFailure(m, kCall, failure);
  return block;
}

// Has no way to ask for a raise, so a failed allocation comes back as null.
PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
  constexpr const char* kCall = "ExAllocatePoolWithTag";
  auto& m = Guest(kCall);
  bool paged = PagedFromType(m, PoolType, NumberOfBytes, kCall);
  return m.Component<PoolAllocator>().Allocate(NumberOfBytes, Tag, paged, false, kCall);
}

// Raises on failure by default, the reverse of ExAllocatePool2, unless the type carries the
// fail-instead bit.
PVOID ExAllocatePoolWithQuotaTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
  constexpr const char* kCall = "ExAllocatePoolWithQuotaTag";
  auto& m = Guest(kCall);
  bool fail_instead = (PoolType & POOL_QUOTA_FAIL_INSTEAD_OF_RAISE) != 0;
  // The bit has to be removed first, or the switch in PagedFromType would not recognise the type.
  auto type = static_cast<POOL_TYPE>(PoolType & ~POOL_QUOTA_FAIL_INSTEAD_OF_RAISE);
  bool paged = PagedFromType(m, type, NumberOfBytes, kCall);
  NTSTATUS failure = STATUS_INSUFFICIENT_RESOURCES;
  PVOID block = m.Component<PoolAllocator>().AllocateCharged(NumberOfBytes, Tag, paged, false,
                                                             kCall, &failure);
  if (block == nullptr && !fail_instead) RaiseFailure(m, kCall, failure);
  return block;
}

void ExFreePoolWithTag(PVOID P, ULONG Tag) {
  Guest("ExFreePoolWithTag").Component<PoolAllocator>().Free(P, Tag, true, "ExFreePoolWithTag");
}

void ExFreePool(PVOID P) {
  // With checking off, the 0 is only a placeholder: Free replaces it with the tag recorded for the
  // block.
  Guest("ExFreePool").Component<PoolAllocator>().Free(P, 0, false, "ExFreePool");
}
