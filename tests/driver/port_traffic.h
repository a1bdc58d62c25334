// Data moved through the whole stack as applications move it: ports opened overlapped through the
// Win32 surface and configured with the serial control codes, and flows of data from a port to a
// port (the same one on a loopback plug, or the far one on a null-modem cable), each a writer
// context sending a seeded pseudo-random stream and a reader context checking every byte that
// arrives against the same stream, so that a byte lost, doubled or out of order is caught at the
// offset where it happens. Shared by the load tests and the benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "win32/windows.h"

namespace vx::driver::test {

// The characters of a seeded stream, in order, of `data_bits` bits each; both ends of a flow make
// the same one.
class ByteStream {
 public:
  ByteStream(uint64_t seed, int data_bits);
  uint8_t Next();

 private:
  uint64_t state_;
  uint8_t mask_;
  uint64_t word_ = 0;
  int left_ = 0;
};

// How an application sets its port up after the open.
struct PortSetup {
  ULONG baud = 115200;
  // CTS output handshake and RTS input handshake (DTR on); otherwise no flow control (DTR and
  // RTS on).
  bool rts_cts = false;
  // The receive ring asked for with IOCTL_SERIAL_SET_QUEUE_SIZE; 0 leaves the driver's.
  ULONG queue_size = 0;
};

// Opens "\\.\COM<com>" overlapped and applies the setup at 8 data bits, no parity, one stop bit,
// then asks the baud rate as an application's first look at the port does. INVALID_HANDLE_VALUE
// when a step fails, with what failed in `error`. From an application context.
HANDLE OpenPort(int com, const PortSetup& setup, std::string* error);

// One direction of traffic and how it ended.
struct Flow {
  // ---- plan ----
  std::string name;
  // The writer's port and the reader's (the same one on a loopback). INVALID_HANDLE_VALUE for
  // a writer or reader that is not an application (a device on the line sends or takes the
  // stream).
  HANDLE from = INVALID_HANDLE_VALUE;
  HANDLE to = INVALID_HANDLE_VALUE;
  uint64_t bytes = 0;  // the stream's length
  uint64_t seed = 1;   // the stream's contents and the plan's random choices
  // Bits per character: OpenPort sets 8 data bits, no parity, one stop bit.
  int data_bits = 8;
  DWORD max_write = 4096;  // writes of 1 to max_write bytes
  DWORD max_read = 4096;   // reads of 1 to max_read bytes, never more than is left
  // After a read, with this chance in parts per million, the reader pauses for up to max_pause.
  uint32_t pause_ppm = 0;
  machine::Ticks max_pause = 0;

  // ---- outcome ----
  uint64_t written = 0;  // bytes the writes reported sent
  uint64_t read = 0;     // bytes the reads returned that matched the stream
  // The offset of the first byte that did not match; the reader stops there.
  uint64_t mismatch_at = UINT64_MAX;
  std::string writer_failure, reader_failure;               // the call that failed, with its error
  machine::Ticks first_byte_at = -1;                        // when the first read returned data
  machine::Ticks last_byte_at = -1;                         // when the last byte was read
  machine::Ticks writer_done_at = -1, reader_done_at = -1;  // set at the start when absent
  uint64_t writes = 0, reads = 0;

  bool done() const { return writer_done_at >= 0 && reader_done_at >= 0; }
  // Empty when the whole stream arrived intact, else what went wrong.
  std::string Problem() const;
};

// The line time of `bytes` characters of 10 bits at `baud`.
machine::Ticks LineTime(uint64_t bytes, ULONG baud);

// Runs the flows, each in a writer and a reader context, until every one is done or `limit` of
// virtual time passed. True when all were done in time. Otherwise the flows' ports are closed,
// which ends what is still pending, and every context is waited for; the flows' failures then
// tell where each stood. From the main context.
bool RunFlows(machine::Machine& machine, const std::vector<Flow*>& flows, machine::Ticks limit);

}  // namespace vx::driver::test
