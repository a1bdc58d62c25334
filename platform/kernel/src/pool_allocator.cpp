/*
 * Serves pool memory from the host heap and catches misuse. Allocate checks level and tag, applies
 * any planned failures, fills the block and records it in live_; AllocateCharged adds a quota
 * charge on top. Free undoes the charge, overwrites the block and moves it to a quarantine, from
 * which the oldest blocks go back to the heap once too many bytes are held.
 */
#include "kernel/pool_allocator.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "guest.h"
#include "kernel/irql.h"
#include "kernel/pool_quota.h"

namespace vx::kernel {

namespace {
constexpr std::align_val_t kAlignment{16};
constexpr size_t kMaxAllocationCap = size_t{1} << 30;

// Memory from the aligned operator new must be released with the same alignment.
void Release(void* block) { ::operator delete(block, kAlignment); }
}  // namespace

// A machine with 1 GiB may allocate 512 MiB at once; from 2 GiB upward the cap of 1 GiB applies.
PoolAllocator::PoolAllocator(machine::Machine& machine)
    : machine_(machine),
      max_allocation_(static_cast<size_t>(
          std::min<uint64_t>(machine.settings().memory_bytes / 2, kMaxAllocationCap))) {}

PoolAllocator::~PoolAllocator() {
  for (auto& [block, info] : live_) Release(block);
  for (auto& [block, bytes] : quarantine_) Release(block);
}

void* PoolAllocator::Allocate(size_t bytes, uint32_t tag, bool paged, bool zero, const char* call) {
  KIRQL irql = machine_.CurrentIrql();
  if (irql > (paged ? APC_LEVEL : DISPATCH_LEVEL)) {
    machine_.BugCheck(machine::bugcheck::kBadPoolCaller, call, bugcheck::kPoolAllocateBadIrql, irql,
                      paged ? 1 : 0, bytes);
  }
  if (tag == 0) {
    machine_.BugCheck(machine::bugcheck::kBadPoolCaller, call, bugcheck::kPoolZeroTag,
                      paged ? 1 : 0, bytes);
  }
  // Key 0 stands for any tag and cannot clash with a real one, since tag 0 was rejected above. A
  // failure planned for the tag itself is used up first, and the general count is then left alone.
  for (uint32_t key : {tag, 0u}) {
    auto it = failures_.find(key);
    if (it != failures_.end() && it->second > 0) {
      if (--it->second == 0) failures_.erase(it);
      return nullptr;
    }
  }
  if (bytes > max_allocation_) return nullptr;
  // A request for zero bytes still gets one byte, so it has an address of its own.
  void* block = ::operator new(std::max<size_t>(bytes, 1), kAlignment, std::nothrow);
  if (block == nullptr) return nullptr;
  // The fill pattern makes reads of memory that was not initialised show up instead of finding
  // zeros by chance.
  std::memset(block, zero ? 0 : kUninitializedFill, bytes);
  live_[block] = Block{bytes, tag, paged};
  machine_.pool().Allocated(block, bytes, tag);
  return block;
}

void* PoolAllocator::AllocateCharged(size_t bytes, uint32_t tag, bool paged, bool zero,
                                     const char* call, int32_t* failure) {
  void* block = Allocate(bytes, tag, paged, zero, call);
  if (block == nullptr) {
    *failure = STATUS_INSUFFICIENT_RESOURCES;
    return nullptr;
  }
  // As Windows does: the block first, then the charge; a refused charge frees the block.
  auto& quota = machine_.Component<PoolQuota>();
  ProcessId process = quota.ProcessOf(machine_.CurrentContext());
  if (!quota.Charge(process, paged, bytes)) {
    // The block is not marked as charged yet, so Free does not return a charge that was refused.
    Free(block, tag, true, call);
    *failure = STATUS_QUOTA_EXCEEDED;
    return nullptr;
  }
  Block& record = live_.at(block);
  record.charged = true;
  // Remembered so that the refund goes to the process that paid, whichever context frees the
  // block.
  record.process = process;
  return block;
}

void PoolAllocator::Free(void* block, uint32_t tag, bool check_tag, const char* call) {
  auto it = live_.find(block);
  if (it != live_.end()) {
    KIRQL irql = machine_.CurrentIrql();
    if (irql > (it->second.paged ? APC_LEVEL : DISPATCH_LEVEL)) {
      machine_.BugCheck(machine::bugcheck::kBadPoolCaller, call, bugcheck::kPoolFreeBadIrql, irql,
                        it->second.paged ? 1 : 0, reinterpret_cast<uint64_t>(block));
    }
    // Passing the block's own tag makes the tag comparison succeed when the caller gave none.
    if (!check_tag) tag = it->second.tag;
  }
  // Unknown blocks, double frees and wrong tags stop the run here.
  machine_.pool().Freed(block, tag, call);
  if (it == live_.end()) return;
  size_t bytes = it->second.bytes;
  if (it->second.charged) {
    machine_.Component<PoolQuota>().Return(it->second.process, it->second.paged, bytes);
  }
  // Overwritten but not yet released, so a late read sees the pattern and the address is not
  // handed out again while it waits.
  std::memset(block, kFreedFill, bytes);
  live_.erase(it);
  quarantine_.emplace_back(block, bytes);
  quarantined_bytes_ += bytes;
  // Releases from the oldest end. A block larger than kQuarantineBytes empties the whole queue,
  // itself included.
  while (quarantined_bytes_ > kQuarantineBytes && !quarantine_.empty()) {
    quarantined_bytes_ -= quarantine_.front().second;
    Release(quarantine_.front().first);
    quarantine_.pop_front();
  }
}

// Sets the number of coming failures rather than adding to it; 0 cancels what is left.
void PoolAllocator::FailAllocations(uint32_t tag, unsigned count) {
  if (count == 0) {
    failures_.erase(tag);
  } else {
    failures_[tag] = count;
  }
}

}  // namespace vx::kernel
