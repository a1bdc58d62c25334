// Two ports of the driver on a null-modem cable with RTS/CTS hand flow on both, a stream each way
// at 921,600 bit/s at once: each reader reads up to 256 bytes at a time and, after one read in
// 100, stops for up to 60 ms, longer than the line takes to fill the receive ring to its RTS input
// hold (4,096-byte ring: 3,200 characters held, 35 ms), so the reader's RTS holds the far writer;
// and a flaky wire holds each side's CTS low at seeded random moments besides (for 50 us to 3 ms,
// every 5 to 40 ms). Shared by the load test and the benchmark of larger streams.
#pragma once

#include <cstdint>
#include <string>

#include "driver_bench.h"
#include "port_traffic.h"

namespace vx::driver::test {

inline constexpr ULONG kNullModemLoadBaud = 921'600;

struct NullModemLoad {
  Flow ab, ba;  // COM3 to COM4 and back
  bool in_time = false;
  std::string setup_failure;                  // a port that did not come up or open
  uint64_t overruns = 0;                      // both chips' receive FIFOs
  uint64_t cts_holds_a = 0, cts_holds_b = 0;  // by the flaky wire
  uint64_t rts_falls_a = 0, rts_falls_b = 0;  // by the readers' input holds
  machine::Ticks start = 0;
};

// Plugs the two adapters into `bench`, which has none yet, joins them, and moves `bytes` each way
// within `limit` of virtual time. From the main context.
NullModemLoad RunNullModemLoad(DriverBench& bench, uint64_t bytes, machine::Ticks limit);

}  // namespace vx::driver::test
