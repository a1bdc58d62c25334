// Faults a test injects into a chip: per control request or pattern (stall, silence, short read,
// delay, detach) and per endpoint (NAK for a while, stall, silence, short read, detach after a
// number of bytes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/clock.h"
#include "usb/device_model.h"

namespace vx::hardware {

inline constexpr uint32_t kForever = UINT32_MAX;

// A setup-packet pattern; unset fields match anything.
struct RequestPattern {
  std::optional<uint8_t> request_type;
  std::optional<uint8_t> request;
  std::optional<uint16_t> value;
  std::optional<uint16_t> index;
  bool Matches(const usb::SetupPacket& setup) const;
};

enum class FaultAction : uint8_t {
  kStall,       // the host sees the request fail (STATUS_UNSUCCESSFUL)
  kNoResponse,  // the chip never answers; the host's time-out applies
  kShortRead,   // IN data cut to `short_length` bytes
  kDelay,       // answered normally after `delay` of device time
  kDetach,      // the chip leaves the bus while the request is under way
  kNak,         // endpoints only: NAK until `until`
};

struct ControlFault {
  RequestPattern pattern;
  FaultAction action = FaultAction::kStall;
  uint32_t skip = 0;   // matching requests let through first
  uint32_t times = 1;  // matching requests affected after that (kForever: all)
  size_t short_length = 0;
  machine::Ticks delay = 0;
};

struct EndpointFault {
  uint8_t endpoint = 0;
  FaultAction action = FaultAction::kNak;
  uint32_t skip = 0;
  uint32_t times = 1;
  size_t short_length = 0;   // kShortRead
  machine::Ticks until = 0;  // kNak: absolute time when the endpoint answers again
  uint64_t after_bytes = 0;  // kDetach on bulk-out: leave once this many bytes were accepted
};

class FaultPlan {
 public:
  int Add(const ControlFault& fault);
  int Add(const EndpointFault& fault);
  void Remove(int id);
  void Clear();

  // The fault that applies to this request now, counted; nullopt when none.
  std::optional<ControlFault> TakeControl(const usb::SetupPacket& setup);
  // The fault that applies to a transaction on `endpoint` at `now`. `bytes_so_far` is the count
  // of bytes the endpoint accepted before this transaction.
  std::optional<EndpointFault> TakeEndpoint(uint8_t endpoint, machine::Ticks now,
                                            uint64_t bytes_so_far, size_t transaction_bytes);

 private:
  struct Entry {
    int id;
    bool is_control;
    ControlFault control;
    EndpointFault endpoint;
    uint32_t seen = 0;
    uint32_t used = 0;
  };
  std::vector<Entry> entries_;
  int next_id_ = 1;
};

const char* FaultActionName(FaultAction action);

}  // namespace vx::hardware
