// The timers and hardware events waiting to fire, taken in the order of their due time and, at
// equal times, of their sequence number. A binary heap over reused slots: adding, removing and
// taking allocate nothing once the queue has grown (an event's function may, for its captures).
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "machine/machine.h"

namespace vx::machine {

class PendingQueue {
 public:
  struct Entry {
    TimerEntry* timer = nullptr;  // a timer's entry; null for a hardware event
    std::function<void()> fire;   // a hardware event's
    const char* name = "";        // a hardware event's
    uint64_t sequence = 0;
  };

  PendingQueue();
  // `sequence` must be unique among the entries.
  void Add(Ticks due, uint64_t sequence, TimerEntry* timer, std::function<void()> fire,
           const char* name);
  // Removes the entry of `sequence` when it is there and belongs to `timer` (null: a hardware
  // event). Its function is destroyed at once. Returns true when removed.
  bool Remove(uint64_t sequence, const TimerEntry* timer);
  // The due time of the first entry; kInfinite when there is none.
  Ticks FirstDue() const;
  // Takes the first entry out. Only when FirstDue() is not kInfinite.
  Entry TakeFirst();

 private:
  struct Slot {
    Entry entry;
    bool live = false;
  };
  struct Due {
    Ticks due;
    uint64_t sequence;
    uint32_t slot;
  };
  // Pops the heap's top and frees its slot.
  uint32_t PopTop();
  // Drops removed entries from the top of the heap (removal only marks them).
  void DropRemovedTop();
  // Rebuilds the heap without its removed entries.
  void Compact();

  std::vector<Due> heap_;
  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;
  std::unordered_map<uint64_t, uint32_t> by_sequence_;  // entries not removed
  size_t removed_ = 0;                                  // removed entries still in the heap
};

}  // namespace vx::machine
