/*
 * Checks the rules for locks, interrupt levels and pool blocks, and raises a bug check at the call
 * that breaks one. For locks it keeps a list of those held per context and a graph of which lock
 * was taken while holding which; BeforeAcquire tests and extends the graph, then Acquired and
 * Released keep the list. The pool tracker pairs each free with its allocation and keeps totals
 * per tag.
 */
#include "machine/verifier.h"

#include <algorithm>
#include <cstdio>

namespace vx::machine {

// Drops the order edges from and to this address, so a new lock placed there does not inherit the
// history of an old one.
void Verifier::LockInitialized(const void* lock) {
  after_.erase(lock);
  for (auto& [from, to] : after_) to.erase(lock);
}

void Verifier::NameLock(const void* lock, std::string name) { names_[lock] = std::move(name); }

std::string Verifier::LockName(const void* lock) const {
  auto it = names_.find(lock);
  if (it != names_.end()) return it->second;
  char text[32];
  std::snprintf(text, sizeof text, "%p", lock);
  return text;
}

bool Verifier::Reaches(const void* from, const void* to, std::set<const void*>& seen) const {
  if (from == to) return true;
  // A lock visited before has no path to the target or is still being searched, so each is
  // expanded once.
  if (!seen.insert(from).second) return false;
  auto it = after_.find(from);
  if (it == after_.end()) return false;
  for (const void* next : it->second) {
    if (Reaches(next, to, seen)) return true;
  }
  return false;
}

void Verifier::BeforeAcquire(const void* lock, const char* call) {
  ContextId self = machine_.CurrentContext();
  auto& held = held_[self];
  if (std::find(held.begin(), held.end(), lock) != held.end()) {
    machine_.BugCheck(bugcheck::kSpinLockAlreadyOwned, call, reinterpret_cast<uint64_t>(lock));
  }
  for (const void* h : held) {
    std::set<const void*> seen;
    // A path from the new lock to a held one means the opposite order was seen, even through
    // others: after A then B, and B then C, taking A while holding C is reported. No actual
    // deadlock is needed.
    if (Reaches(lock, h, seen)) {
      std::string what = std::string(call) + ": " + LockName(lock) + " taken while holding " +
                         LockName(h) + ", the reverse of an order seen before";
      names_["__report"] = what;  // keeps the text alive for the report
      machine_.BugCheck(bugcheck::kDriverVerifierDetectedViolation, names_["__report"].c_str(),
                        bugcheck::kViolationLockOrder, reinterpret_cast<uint64_t>(lock),
                        reinterpret_cast<uint64_t>(h));
    }
  }
  // Added only after the checks, so a reversed order never enters the graph.
  for (const void* h : held) after_[h].insert(lock);
}

void Verifier::Acquired(const void* lock) { held_[machine_.CurrentContext()].push_back(lock); }

void Verifier::Released(const void* lock, const char* call) {
  auto& held = held_[machine_.CurrentContext()];
  // Searched by value, so locks may be released in any order.
  auto it = std::find(held.begin(), held.end(), lock);
  if (it == held.end()) {
    machine_.BugCheck(bugcheck::kSpinLockNotOwned, call, reinterpret_cast<uint64_t>(lock));
  }
  held.erase(it);
}

std::vector<const void*> Verifier::HeldBy(ContextId context) const {
  auto it = held_.find(context);
  return it == held_.end() ? std::vector<const void*>{} : it->second;
}

void Verifier::RequirePassive(const char* call) {
  uint8_t irql = machine_.CurrentIrql();
  if (irql != kPassiveLevel) {
    machine_.BugCheck(bugcheck::kIrqlNotLessOrEqual, call, 0, irql, 0, kPassiveLevel);
  }
}

void Verifier::RequireAtMost(uint8_t max, const char* call) {
  uint8_t irql = machine_.CurrentIrql();
  if (irql > max) machine_.BugCheck(bugcheck::kIrqlNotLessOrEqual, call, 0, irql, 0, max);
}

// ---- Pool ----

std::string PoolTracker::TagText(uint32_t tag) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    // Takes the lowest byte first: 0x31676154 reads as "Tag1".
    char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
    s += (c >= 32 && c < 127) ? c : '?';
  }
  return s;
}

void PoolTracker::Allocated(const void* block, size_t bytes, uint32_t tag) {
  live_[block] = Block{bytes, tag};
  // The address is in use again, so its next free is a valid one and not a repeat.
  freed_.erase(block);
  Usage& u = per_tag_[tag];
  ++u.blocks;
  u.bytes += bytes;
}

size_t PoolTracker::Freed(const void* block, uint32_t tag, const char* call) {
  auto it = live_.find(block);
  if (it == live_.end()) {
    // 0x07: free of a block already freed; 0x46: free of a block the pool never gave out.
    uint64_t kind = freed_.count(block) ? 0x07 : 0x46;
    // The lines below dereference `it`, so they rely on BugCheck leaving by an exception.
    machine_.BugCheck(bugcheck::kBadPoolCaller, call, kind, reinterpret_cast<uint64_t>(block));
  }
  if (it->second.tag != tag) {
    machine_.BugCheck(bugcheck::kBadPoolCaller, call, 0x0A, reinterpret_cast<uint64_t>(block), tag,
                      it->second.tag);
  }
  size_t bytes = it->second.bytes;
  Usage& u = per_tag_[tag];
  --u.blocks;
  u.bytes -= bytes;
  live_.erase(it);
  freed_.insert(block);
  return bytes;
}

PoolTracker::Usage PoolTracker::Outstanding(uint32_t tag) const {
  auto it = per_tag_.find(tag);
  return it == per_tag_.end() ? Usage{} : it->second;
}

PoolTracker::Usage PoolTracker::Outstanding() const {
  Usage all;
  for (const auto& [tag, u] : per_tag_) {
    all.blocks += u.blocks;
    all.bytes += u.bytes;
  }
  return all;
}

std::string PoolTracker::LeakReport() const {
  std::string out;
  for (const auto& [tag, u] : per_tag_) {
    // Tags whose blocks were all freed stay in the map with zero counts; an empty report means
    // nothing is outstanding.
    if (u.blocks == 0) continue;
    out += "pool tag '" + TagText(tag) + "': " + std::to_string(u.blocks) + " block(s), " +
           std::to_string(u.bytes) + " byte(s) outstanding\n";
  }
  return out;
}

}  // namespace vx::machine
