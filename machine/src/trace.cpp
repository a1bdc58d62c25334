/*
 * Keeps the latest events in a ring and folds each event's numbers into a running digest. The
 * digest and the per-kind counts cover the whole run, including events the ring has overwritten,
 * so two runs can be compared without storing everything.
 */
#include "machine/trace.h"

namespace vx::machine {

// At least one slot, since Record and Recent take count_ modulo the capacity.
Trace::Trace(unsigned capacity) { ring_.reserve(capacity == 0 ? 1 : capacity); }

void Trace::Record(Ticks time, uint32_t context, TraceKind kind, uint64_t a, uint64_t b,
                   const char* what) {
  // A multiply and fold per value (a byte-wise hash costs more than the rest of the trace); text
  // and addresses stay out so runs compare across hosts.
  auto mix = [this](uint64_t v) {
    digest_ = (digest_ ^ v) * 0x9E3779B97F4A7C15ull;
    digest_ ^= digest_ >> 29;
  };
  mix(static_cast<uint64_t>(time));
  mix(context);
  mix(static_cast<uint64_t>(kind));
  mix(a);
  mix(b);
  ++per_kind_[static_cast<int>(kind)];
  TraceEvent e{time, context, kind, a, b, what};
  if (ring_.size() < ring_.capacity()) {
    ring_.push_back(e);
  } else {
    ring_[count_ % ring_.capacity()] = e;
  }
  ++count_;
}

std::vector<TraceEvent> Trace::Recent() const {
  if (ring_.size() < ring_.capacity()) return ring_;
  std::vector<TraceEvent> out;
  out.reserve(ring_.size());
  // The slot written next holds the oldest event. With capacity 4 and 6 events, start is 2 and the
  // slots are read 2, 3, 0, 1, giving events 2 to 5.
  size_t start = count_ % ring_.capacity();
  for (size_t i = 0; i < ring_.size(); ++i) out.push_back(ring_[(start + i) % ring_.size()]);
  return out;
}

const char* Trace::KindName(TraceKind kind) {
  switch (kind) {
    case TraceKind::kSwitch:
      return "switch";
    case TraceKind::kPreempt:
      return "preempt";
    case TraceKind::kBlock:
      return "block";
    case TraceKind::kWake:
      return "wake";
    case TraceKind::kClock:
      return "clock";
    case TraceKind::kTimerFire:
      return "timer";
    case TraceKind::kDpcQueue:
      return "dpc-queue";
    case TraceKind::kDpcRun:
      return "dpc-run";
    case TraceKind::kEvent:
      return "hw-event";
    case TraceKind::kTransfer:
      return "transfer";
    case TraceKind::kNote:
      return "note";
  }
  return "?";
}

}  // namespace vx::machine
