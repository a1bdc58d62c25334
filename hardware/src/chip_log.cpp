// Queries on the chip's log.
#include "hardware/chip_log.h"

#include <algorithm>

namespace vx::hardware {

// Returns copies in log order; both the type and the request number must match.
std::vector<ControlRecord> ChipLog::Controls(uint8_t request_type, uint8_t request) const {
  std::vector<ControlRecord> out;
  for (const ControlRecord& r : controls) {
    if (r.setup.bmRequestType == request_type && r.setup.bRequest == request) out.push_back(r);
  }
  return out;
}

// Joins the values sent in one direction, in log order, leaving out characters marked as dropped.
std::vector<uint8_t> ChipLog::LineBytes(LineDirection direction) const {
  std::vector<uint8_t> out;
  for (const LineRecord& r : line) {
    if (r.direction == direction && !r.dropped) out.push_back(r.value);
  }
  return out;
}

// The whole text must be equal; a part of it does not count.
bool ChipLog::HasEvent(const std::string& text) const {
  return std::any_of(events.begin(), events.end(),
                     [&](const EventRecord& e) { return e.text == text; });
}

// The NAK counter restarts together with the lists.
void ChipLog::Clear() {
  controls.clear();
  endpoints.clear();
  line.clear();
  line_codings.clear();
  events.clear();
  naks = 0;
}

}  // namespace vx::hardware
