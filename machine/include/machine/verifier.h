// The verifier's bookkeeping: spin-lock ownership and order, and pool accounting per tag.
// Rules are checked here; a broken rule stops the run through Machine::BugCheck.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace vx::machine {

class Verifier {
 public:
  explicit Verifier(Machine& machine) : machine_(machine) {}

  // Spin locks are identified by address. Called by the kernel stand-in around the owner change.
  void LockInitialized(const void* lock);
  // Before spinning on `lock`: re-acquire and order checks.
  void BeforeAcquire(const void* lock, const char* call);
  void Acquired(const void* lock);
  void Released(const void* lock, const char* call);
  // Spin locks the calling context holds, most recent last.
  std::vector<const void*> HeldBy(ContextId context) const;
  // Names a lock for reports and declares known orders (`first` before `second`).
  void NameLock(const void* lock, std::string name);

  // IRQL rules shared by the stand-in layers.
  void RequirePassive(const char* call);               // registry and synchronous calls
  void RequireAtMost(uint8_t irql, const char* call);  // waits, pool...

 private:
  bool Reaches(const void* from, const void* to, std::set<const void*>& seen) const;
  std::string LockName(const void* lock) const;

  Machine& machine_;
  std::map<const void*, std::set<const void*>> after_;  // lock -> locks taken while it was held
  std::map<ContextId, std::vector<const void*>> held_;
  std::map<const void*, std::string> names_;
};

// Pool accounting per four-character tag: blocks and bytes outstanding.
class PoolTracker {
 public:
  explicit PoolTracker(Machine& machine) : machine_(machine) {}
  struct Usage {
    uint64_t blocks = 0;
    uint64_t bytes = 0;
  };
  void Allocated(const void* block, size_t bytes, uint32_t tag);
  // Checks the block and its tag; bug-checks on an unknown block, a double free or a wrong tag.
  // Returns the block's size.
  size_t Freed(const void* block, uint32_t tag, const char* call);
  Usage Outstanding(uint32_t tag) const;
  Usage Outstanding() const;
  bool Owns(const void* block) const { return live_.count(block) != 0; }
  // Text listing the tags with blocks still outstanding; empty when none.
  std::string LeakReport() const;
  static uint32_t Tag(const char (&four)[5]) {
    return uint32_t(uint8_t(four[0])) | uint32_t(uint8_t(four[1])) << 8 |
           uint32_t(uint8_t(four[2])) << 16 | uint32_t(uint8_t(four[3])) << 24;
  }
  static std::string TagText(uint32_t tag);

 private:
  struct Block {
    size_t bytes;
    uint32_t tag;
  };
  Machine& machine_;
  std::map<const void*, Block> live_;
  std::set<const void*> freed_;  // freed blocks not yet reused, for double-free reports
  std::map<uint32_t, Usage> per_tag_;
};

}  // namespace vx::machine
