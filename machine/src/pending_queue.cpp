/*
 * Keeps pending entries in slots, with a heap of small records that order them and a map from
 * sequence number to slot. Removal marks a slot dead and leaves its heap record behind. Remove and
 * TakeFirst therefore finish by clearing dead records off the top, which lets FirstDue read the
 * top unchecked.
 */
#include "pending_queue.h"

#include <algorithm>

namespace vx::machine {

namespace {

// std::push_heap keeps the greatest first: order by "later" for the earliest on top.
struct Later {
  // Due 10 with sequence 7 comes out before due 10 with sequence 9, and both before due 11.
  bool operator()(const auto& a, const auto& b) const {
    return a.due != b.due ? a.due > b.due : a.sequence > b.sequence;
  }
};

}  // namespace

PendingQueue::PendingQueue() { by_sequence_.reserve(64); }

void PendingQueue::Add(Ticks due, uint64_t sequence, TimerEntry* timer, std::function<void()> fire,
                       const char* name) {
  uint32_t slot;
  if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
  } else {
    slot = static_cast<uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  Slot& s = slots_[slot];
  s.entry.timer = timer;
  s.entry.fire = std::move(fire);
  s.entry.name = name;
  s.entry.sequence = sequence;
  s.live = true;
  heap_.push_back({due, sequence, slot});
  std::push_heap(heap_.begin(), heap_.end(), Later{});
  by_sequence_.emplace(sequence, slot);
}

bool PendingQueue::Remove(uint64_t sequence, const TimerEntry* timer) {
  auto it = by_sequence_.find(sequence);
  if (it == by_sequence_.end()) return false;
  Slot& s = slots_[it->second];
  if (s.entry.timer != timer) return false;
  // The slot must not go to free_ yet: its heap record still points at it, and a new entry there
  // would make that record look live.
  s.live = false;
  s.entry.fire = nullptr;
  by_sequence_.erase(it);
  ++removed_;
  DropRemovedTop();
  // Timers re-armed ahead of their time leave many removed entries behind: when they are most of
  // the heap, it is rebuilt without them.
  if (removed_ > 32 && removed_ * 2 > heap_.size()) Compact();
  return true;
}

Ticks PendingQueue::FirstDue() const { return heap_.empty() ? kInfinite : heap_.front().due; }

PendingQueue::Entry PendingQueue::TakeFirst() {
  // The slot is already on the free list here, but nothing can reuse it before the entry is moved
  // out.
  const uint32_t slot = PopTop();
  Entry e = std::move(slots_[slot].entry);
  slots_[slot].live = false;
  by_sequence_.erase(e.sequence);
  DropRemovedTop();
  return e;
}

uint32_t PendingQueue::PopTop() {
  std::pop_heap(heap_.begin(), heap_.end(), Later{});
  const uint32_t slot = heap_.back().slot;
  heap_.pop_back();
  free_.push_back(slot);
  return slot;
}

void PendingQueue::DropRemovedTop() {
  while (!heap_.empty() && !slots_[heap_.front().slot].live) {
    PopTop();
    --removed_;
  }
}

void PendingQueue::Compact() {
  std::erase_if(heap_, [this](const Due& d) {
    if (slots_[d.slot].live) return false;
    free_.push_back(d.slot);
    return true;
  });
  // Erasing from the middle breaks the heap order, so it is rebuilt.
  std::make_heap(heap_.begin(), heap_.end(), Later{});
  removed_ = 0;
}

}  // namespace vx::machine
