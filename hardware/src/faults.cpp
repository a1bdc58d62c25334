// Matching and counting of injected faults.
#include "hardware/faults.h"

#include <algorithm>

namespace vx::hardware {

// An unset field matches anything, so a pattern with no fields set matches every request.
bool RequestPattern::Matches(const usb::SetupPacket& s) const {
  return (!request_type || *request_type == s.bmRequestType) &&
         (!request || *request == s.bRequest) && (!value || *value == s.wValue) &&
         (!index || *index == s.wIndex);
}

// Both Add overloads draw from one id counter, so Remove needs no hint about the kind of fault.
int FaultPlan::Add(const ControlFault& fault) {
  entries_.push_back(Entry{next_id_, true, fault, {}});
  return next_id_++;
}

int FaultPlan::Add(const EndpointFault& fault) {
  entries_.push_back(Entry{next_id_, false, {}, fault});
  return next_id_++;
}

void FaultPlan::Remove(int id) {
  std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
}

void FaultPlan::Clear() { entries_.clear(); }

// Entries are tried in the order they were added and the first that fires wins; entries behind it
// do not count that request.
std::optional<ControlFault> FaultPlan::TakeControl(const usb::SetupPacket& setup) {
  for (Entry& e : entries_) {
    if (!e.is_control || !e.control.pattern.Matches(setup)) continue;
    // With skip 2 and times 1, two matching requests pass, the third gets the fault and later ones
    // pass again.
    if (e.seen++ < e.control.skip) continue;
    if (e.control.times != kForever && e.used >= e.control.times) continue;
    ++e.used;
    return e.control;
  }
  return std::nullopt;
}

std::optional<EndpointFault> FaultPlan::TakeEndpoint(uint8_t endpoint, machine::Ticks now,
                                                     uint64_t bytes_so_far,
                                                     size_t transaction_bytes) {
  for (Entry& e : entries_) {
    if (e.is_control || e.endpoint.endpoint != endpoint) continue;
    const EndpointFault& f = e.endpoint;
    // A NAK fault is bounded by time alone: it applies until the deadline and ignores skip and
    // times.
    if (f.action == FaultAction::kNak) {
      if (now < f.until) return f;
      continue;
    }
    if (f.action == FaultAction::kDetach && f.after_bytes != 0) {
      // Fires on the transaction that would cross the limit: with after_bytes 100 and 64 bytes
      // done, 36 more pass but 37 detach.
      if (bytes_so_far + transaction_bytes > f.after_bytes) return f;
      continue;
    }
    if (e.seen++ < f.skip) continue;
    if (f.times != kForever && e.used >= f.times) continue;
    ++e.used;
    return f;
  }
  return std::nullopt;
}

const char* FaultActionName(FaultAction action) {
  switch (action) {
    case FaultAction::kStall:
      return "stall";
    case FaultAction::kNoResponse:
      return "no response";
    case FaultAction::kShortRead:
      return "short read";
    case FaultAction::kDelay:
      return "delay";
    case FaultAction::kDetach:
      return "detach";
    case FaultAction::kNak:
      return "nak";
  }
  return "?";
}

}  // namespace vx::hardware
