// The machine's pool (a machine component): the memory behind ExAllocatePool2 and its kin, the
// fill patterns, the quarantine of freed blocks, and fault injection for tests. Accounting per
// tag, and the double-free and wrong-tag rules, are the machine's PoolTracker (machine.pool()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>

namespace vx::machine {
class Machine;
}

namespace vx::kernel {

class PoolAllocator {
 public:
  // Fill of uninitialised blocks, and poison of freed ones.
  static constexpr uint8_t kUninitializedFill = 0xCD;
  static constexpr uint8_t kFreedFill = 0xDF;
  // Freed blocks kept out of reuse, at most this many bytes (oldest released first).
  static constexpr size_t kQuarantineBytes = 16u << 20;

  explicit PoolAllocator(machine::Machine& machine);
  ~PoolAllocator();
  PoolAllocator(const PoolAllocator&) = delete;
  PoolAllocator& operator=(const PoolAllocator&) = delete;

  // `call` names the routine for bug-check reports. Checks the level and the tag; answers
  // nullptr when memory is refused (an injected failure, or a request beyond the machine).
  void* Allocate(size_t bytes, uint32_t tag, bool paged, bool zero, const char* call);
  // As Allocate, and charges the block to the pool quota of the calling context's process
  // (returned when the block is freed). nullptr with `*failure` STATUS_INSUFFICIENT_RESOURCES
  // when memory is refused, STATUS_QUOTA_EXCEEDED when the charge would pass the process's limit.
  void* AllocateCharged(size_t bytes, uint32_t tag, bool paged, bool zero, const char* call,
                        int32_t* failure);
  // Frees with the tag check (`check_tag` false: ExFreePool, which takes any tag).
  void Free(void* block, uint32_t tag, bool check_tag, const char* call);

  // The next `count` allocations with `tag` (0: with any tag) answer nullptr.
  void FailAllocations(uint32_t tag, unsigned count);
  // The largest single allocation granted.
  size_t MaxAllocation() const { return max_allocation_; }

 private:
  struct Block {
    size_t bytes;
    uint32_t tag;
    bool paged;
    bool charged = false;  // to the pool quota of `process`
    uint32_t process = 0;
  };
  machine::Machine& machine_;
  std::map<void*, Block> live_;
  std::deque<std::pair<void*, size_t>> quarantine_;
  size_t quarantined_bytes_ = 0;
  std::map<uint32_t, unsigned> failures_;
  size_t max_allocation_;
};

}  // namespace vx::kernel
