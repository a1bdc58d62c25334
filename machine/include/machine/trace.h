// A compact record of what a run did: context switches, timer and DPC events, transfers.
// The ring keeps the last events for reports; the digest covers every event of the run, so two
// runs are the same run exactly when their digests and counts match.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/clock.h"

namespace vx::machine {

enum class TraceKind : uint8_t {
  kSwitch,     // a: from context, b: to context
  kPreempt,    // a: from context, b: to context
  kBlock,      // a: context
  kWake,       // a: context
  kClock,      // a: new time
  kTimerFire,  // a: timer sequence
  kDpcQueue,   // a: work address hash
  kDpcRun,     // a: processor
  kEvent,      // a: event id
  kTransfer,   // a, b: layer-defined
  kNote,       // layer-defined
};

struct TraceEvent {
  Ticks time;
  uint32_t context;
  TraceKind kind;
  uint64_t a;
  uint64_t b;
  const char* what;  // static text
};

class Trace {
 public:
  explicit Trace(unsigned capacity);
  void Record(Ticks time, uint32_t context, TraceKind kind, uint64_t a, uint64_t b,
              const char* what);
  uint64_t count() const { return count_; }
  uint64_t digest() const { return digest_; }
  // The kept events, oldest first.
  std::vector<TraceEvent> Recent() const;
  // Counts kept and past events of one kind.
  uint64_t CountOf(TraceKind kind) const { return per_kind_[static_cast<int>(kind)]; }
  static const char* KindName(TraceKind kind);

 private:
  std::vector<TraceEvent> ring_;
  uint64_t count_ = 0;
  uint64_t digest_ = 0xcbf29ce484222325ull;
  uint64_t per_kind_[16] = {};
};

}  // namespace vx::machine
