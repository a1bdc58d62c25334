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
    case NonPagedPoolMustSucceed:
    case NonPagedPoolCacheAlignedMustS:
      m.BugCheck(vx::machine::bugcheck::kBadPoolCaller, call, kbug::kPoolMustSucceed, type, bytes);
    default:
      m.BugCheck(vx::machine::bugcheck::kBadPoolCaller, call, kbug::kPoolBadFlags, type, bytes);
  }
}

PVOID AllocateOfType(const char* call, POOL_TYPE type, SIZE_T bytes, ULONG tag) {
  auto& m = Guest(call);
  bool paged = PagedFromType(m, type, bytes, call);
  return m.Component<PoolAllocator>().Allocate(bytes, tag, paged, false, call);
}

}  // namespace

PVOID ExAllocatePool2(POOL_FLAGS Flags, SIZE_T NumberOfBytes, ULONG Tag) {
  constexpr const char* kCall = "ExAllocatePool2";
  auto& m = Guest(kCall);
  POOL_FLAGS type = Flags & kTypeFlags;
  bool one_type = type != 0 && (type & (type - 1)) == 0;
  if (!one_type || (Flags & kRequiredRange & ~kKnownRequiredFlags) != 0) {
    m.BugCheck(vx::machine::bugcheck::kBadPoolCaller, kCall, kbug::kPoolBadFlags, Flags,
               NumberOfBytes);
  }
  bool zero = (Flags & POOL_FLAG_UNINITIALIZED) == 0;
  PVOID block = m.Component<PoolAllocator>().Allocate(NumberOfBytes, Tag, type == POOL_FLAG_PAGED,
                                                      zero, kCall);
  if (block == nullptr && (Flags & POOL_FLAG_RAISE_ON_FAILURE) != 0) {
    // The exception Windows raises here reaches no handler in a driver built without them.
    m.BugCheck(kbug::kKmodeExceptionNotHandled, kCall,
               static_cast<uint32_t>(STATUS_INSUFFICIENT_RESOURCES));
  }
  return block;
}

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
  return AllocateOfType("ExAllocatePoolWithTag", PoolType, NumberOfBytes, Tag);
}

PVOID ExAllocatePoolWithQuotaTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
  return AllocateOfType("ExAllocatePoolWithQuotaTag", PoolType, NumberOfBytes, Tag);
}

void ExFreePoolWithTag(PVOID P, ULONG Tag) {
  Guest("ExFreePoolWithTag").Component<PoolAllocator>().Free(P, Tag, true, "ExFreePoolWithTag");
}

void ExFreePool(PVOID P) {
  Guest("ExFreePool").Component<PoolAllocator>().Free(P, 0, false, "ExFreePool");
}
