/*
 * Sends a seeded pseudo-random byte stream through serial ports and checks what arrives. RunFlows
 * gives each flow a writer and a reader context, one for each end that has a handle; both build
 * the same ByteStream from the flow's seed and data bits, so the reader knows the expected bytes
 * without seeing the writer's buffer. Their counts, failures and times go into the Flow, from
 * which Problem makes the report. OpenPort prepares overlapped handles of the kind these loops
 * need.
 */
#include "port_traffic.h"

#include <algorithm>
#include <random>
#include <set>
#include <sstream>

#include "serial/serial_ioctl.h"

namespace vx::driver::test {
namespace {

// The plan's random choices: another sequence than the stream's.
constexpr uint64_t kChoiceSalt = 0x9E3779B97F4A7C15ull;

// Reads GetLastError itself, so call it before any other system call, such as CloseHandle, can
// replace the error.
std::string Failed(const char* call, uint64_t at) {
  std::ostringstream text;
  text << call << " failed with error " << GetLastError() << " at byte " << at;
  return text.str();
}

// A request on an overlapped handle and its wait. FALSE with the error in GetLastError().
template <class Start>
BOOL Await(HANDLE handle, OVERLAPPED& overlapped, DWORD* done, Start start) {
  // A request that finishes at once fills `done` through the call's own count pointer; a pending
  // one gets its count from GetOverlappedResult, which blocks until the request ends.
  BOOL ok = start(&overlapped);
  if (!ok && GetLastError() == ERROR_IO_PENDING) {
    ok = GetOverlappedResult(handle, &overlapped, done, TRUE);
  }
  return ok;
}

BOOL Control(HANDLE handle, DWORD code, const void* input, DWORD input_length, void* output,
             DWORD output_length) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD returned = 0;
  const BOOL ok = Await(handle, overlapped, &returned, [&](OVERLAPPED* o) {
    return DeviceIoControl(handle, code, const_cast<void*>(input), input_length, output,
                           output_length, &returned, o);
  });
  // CloseHandle may change the last error, so it is saved and restored for the caller's message.
  const DWORD error = GetLastError();
  CloseHandle(overlapped.hEvent);
  SetLastError(error);
  return ok;
}

// One OVERLAPPED serves the whole loop because each request ends before the next starts.
// `max_write` must be at least 1, the lower bound of the size distribution.
void Write(Flow& flow) {
  machine::Machine& m = *machine::Machine::Current();
  ByteStream stream(flow.seed, flow.data_bits);
  std::mt19937_64 choices(flow.seed ^ kChoiceSalt);
  std::uniform_int_distribution<DWORD> size(1, flow.max_write);
  std::vector<uint8_t> buffer(flow.max_write);
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  while (flow.written < flow.bytes) {
    // The last write is cut to what remains: a drawn size of 64 with 10 bytes left sends 10.
    const DWORD length =
        static_cast<DWORD>(std::min<uint64_t>(size(choices), flow.bytes - flow.written));
    for (DWORD i = 0; i < length; ++i) buffer[i] = stream.Next();
    DWORD sent = 0;
    const BOOL ok = Await(flow.from, overlapped, &sent, [&](OVERLAPPED* o) {
      return WriteFile(flow.from, buffer.data(), length, &sent, o);
    });
    ++flow.writes;
    if (!ok) {
      flow.writer_failure = Failed("WriteFile", flow.written);
      break;
    }
    // Counted before the length check, so the position in the short-write message lies after the
    // bytes that were sent. The loop then ends, as the stream has already moved past the unsent
    // ones.
    flow.written += sent;
    if (sent != length) {
      flow.writer_failure = "a write sent " + std::to_string(sent) + " of " +
                            std::to_string(length) + " bytes at byte " +
                            std::to_string(flow.written);
      break;
    }
  }
  CloseHandle(overlapped.hEvent);
  flow.writer_done_at = m.Now();
}

void Read(Flow& flow) {
  machine::Machine& m = *machine::Machine::Current();
  ByteStream stream(flow.seed, flow.data_bits);
  // The extra 1 gives the reader other choices than the writer, so read sizes do not simply follow
  // write sizes.
  std::mt19937_64 choices(flow.seed ^ kChoiceSalt ^ 1);
  std::uniform_int_distribution<DWORD> size(1, flow.max_read);
  std::uniform_int_distribution<uint32_t> chance(0, 999'999);
  std::uniform_int_distribution<machine::Ticks> pause(0, flow.max_pause);
  std::vector<uint8_t> buffer(flow.max_read);
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  while (flow.read < flow.bytes) {
    // Never asks beyond the flow's end: with the zero timeouts OpenPort sets, a read waits until
    // it is full and would hang on bytes nobody sends.
    const DWORD length =
        static_cast<DWORD>(std::min<uint64_t>(size(choices), flow.bytes - flow.read));
    DWORD got = 0;
    const BOOL ok = Await(flow.to, overlapped, &got, [&](OVERLAPPED* o) {
      return ReadFile(flow.to, buffer.data(), length, &got, o);
    });
    ++flow.reads;
    if (!ok) {
      flow.reader_failure = Failed("ReadFile", flow.read);
      break;
    }
    // Must come before the comparison, which indexes the buffer up to `got`.
    if (got > length) {
      flow.reader_failure =
          "a read returned " + std::to_string(got) + " bytes for " + std::to_string(length);
      break;
    }
    for (DWORD i = 0; i < got; ++i) {
      // `mismatch_at` is a position in the whole flow. This break leaves only the inner loop; the
      // test after it ends the reading, with the differing block not added to `flow.read`.
      if (buffer[i] != stream.Next()) {
        flow.mismatch_at = flow.read + i;
        break;
      }
    }
    if (flow.mismatch_at != UINT64_MAX) break;
    if (got != 0 && flow.first_byte_at < 0) flow.first_byte_at = m.Now();
    flow.read += got;
    if (flow.read == flow.bytes) flow.last_byte_at = m.Now();
    // A `pause_ppm` of 250000 pauses after about a quarter of the reads. The pause follows the
    // time stamps above, so it can delay `reader_done_at` but not `last_byte_at`.
    if (flow.pause_ppm != 0 && chance(choices) < flow.pause_ppm) m.Sleep(pause(choices));
  }
  CloseHandle(overlapped.hEvent);
  flow.reader_done_at = m.Now();
}

}  // namespace

// The low bit is forced to 1 because xorshift never leaves a zero state; seed 0 thus starts at 1.
// Seven data bits give the mask 0x7F, eight give 0xFF.
ByteStream::ByteStream(uint64_t seed, int data_bits)
    : state_(seed * 0x2545F4914F6CDD1Dull | 1),
      mask_(static_cast<uint8_t>((1u << data_bits) - 1)) {}

uint8_t ByteStream::Next() {
  if (left_ == 0) {
    // xorshift64*
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    word_ = state_ * 0x2545F4914F6CDD1Dull;
    left_ = 8;
  }
  // Each generated word yields eight bytes, lowest first, cut to the data bits.
  const uint8_t byte = static_cast<uint8_t>(word_) & mask_;
  word_ >>= 8;
  --left_;
  return byte;
}

// On success the caller owns the handle; on failure `*error` is set and INVALID_HANDLE_VALUE
// returned. The device prefix in the name is needed for port numbers above 9.
HANDLE OpenPort(int com, const PortSetup& setup, std::string* error) {
  const std::string name = "\\\\.\\COM" + std::to_string(com);
  HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = "CreateFileA(" + name + ") failed with error " + std::to_string(GetLastError());
    return handle;
  }
  // The text is built before CloseHandle, while the last error still belongs to the failed
  // control.
  const auto fail = [&](const char* what) {
    *error =
        std::string(what) + " on " + name + " failed with error " + std::to_string(GetLastError());
    CloseHandle(handle);
    return INVALID_HANDLE_VALUE;
  };
  const SERIAL_BAUD_RATE baud{setup.baud};
  if (!Control(handle, IOCTL_SERIAL_SET_BAUD_RATE, &baud, sizeof(baud), nullptr, 0)) {
    return fail("IOCTL_SERIAL_SET_BAUD_RATE");
  }
  const SERIAL_LINE_CONTROL eight_none_one{STOP_BIT_1, NO_PARITY, 8};
  if (!Control(handle, IOCTL_SERIAL_SET_LINE_CONTROL, &eight_none_one, sizeof(eight_none_one),
               nullptr, 0)) {
    return fail("IOCTL_SERIAL_SET_LINE_CONTROL");
  }
  if (setup.queue_size != 0) {
    const SERIAL_QUEUE_SIZE queue{setup.queue_size, 0};
    if (!Control(handle, IOCTL_SERIAL_SET_QUEUE_SIZE, &queue, sizeof(queue), nullptr, 0)) {
      return fail("IOCTL_SERIAL_SET_QUEUE_SIZE");
    }
  }
  // Read first so that the XON and XOFF limits go back unchanged; only the two flag words are
  // replaced.
  SERIAL_HANDFLOW flow{};
  if (!Control(handle, IOCTL_SERIAL_GET_HANDFLOW, nullptr, 0, &flow, sizeof(flow))) {
    return fail("IOCTL_SERIAL_GET_HANDFLOW");
  }
  flow.ControlHandShake = SERIAL_DTR_CONTROL | (setup.rts_cts ? SERIAL_CTS_HANDSHAKE : 0);
  flow.FlowReplace = setup.rts_cts ? SERIAL_RTS_HANDSHAKE : SERIAL_RTS_CONTROL;
  if (!Control(handle, IOCTL_SERIAL_SET_HANDFLOW, &flow, sizeof(flow), nullptr, 0)) {
    return fail("IOCTL_SERIAL_SET_HANDFLOW");
  }
  const SERIAL_TIMEOUTS timeouts{};  // reads wait until full, writes until sent
  if (!Control(handle, IOCTL_SERIAL_SET_TIMEOUTS, &timeouts, sizeof(timeouts), nullptr, 0)) {
    return fail("IOCTL_SERIAL_SET_TIMEOUTS");
  }
  SERIAL_BAUD_RATE current{};
  if (!Control(handle, IOCTL_SERIAL_GET_BAUD_RATE, nullptr, 0, &current, sizeof(current))) {
    return fail("IOCTL_SERIAL_GET_BAUD_RATE");
  }
  return handle;
}

// Empty when nothing went wrong. A side without a handle is not held to the byte count.
std::string Flow::Problem() const {
  std::ostringstream text;
  if (!writer_failure.empty()) text << "writer: " << writer_failure << "; ";
  if (!reader_failure.empty()) text << "reader: " << reader_failure << "; ";
  if (mismatch_at != UINT64_MAX) text << "byte " << mismatch_at << " differs from the stream; ";
  const bool writer = from != INVALID_HANDLE_VALUE;
  const bool reader = to != INVALID_HANDLE_VALUE;
  if ((writer && written != bytes) || (reader && read != bytes)) {
    text << "sent " << written << " and received " << read << " of " << bytes << " bytes";
  }
  const std::string problem = text.str();
  return problem.empty() ? problem : name + ": " + problem;
}

// Ten bits a byte: start, eight data and stop. 960 bytes at 9600 baud take one second.
machine::Ticks LineTime(uint64_t bytes, ULONG baud) {
  return static_cast<machine::Ticks>(bytes * 10 * machine::kTicksPerSecond / baud);
}

bool RunFlows(machine::Machine& machine, const std::vector<Flow*>& flows, machine::Ticks limit) {
  std::vector<machine::ContextId> contexts;
  for (Flow* flow : flows) {
    if (flow->from != INVALID_HANDLE_VALUE) {
      contexts.push_back(machine.Spawn(flow->name + " writer", [flow] { Write(*flow); }));
    } else {
      flow->writer_done_at = machine.Now();
    }
    if (flow->to != INVALID_HANDLE_VALUE) {
      contexts.push_back(machine.Spawn(flow->name + " reader", [flow] { Read(*flow); }));
    } else {
      flow->reader_done_at = machine.Now();
    }
  }
  const auto all_done = [&] {
    return std::all_of(flows.begin(), flows.end(), [](const Flow* f) { return f->done(); });
  };
  const machine::Ticks end = machine.Now() + limit;
  while (!all_done() && machine.Now() < end) {
    // Steps of at most 10 ms, the last one cut to the limit, so the return may come slightly after
    // the flows finish.
    machine.RunFor(std::min<machine::Ticks>(machine::Milliseconds(10), end - machine.Now()));
  }
  // Taken before the handles close, since contexts ending afterwards also set their finish times.
  const bool in_time = all_done();
  if (!in_time) {
    std::set<HANDLE> handles;
    // Two flows may share a port, one for each direction; the set closes each handle once. After a
    // timeout the caller must not use or close these handles again.
    for (const Flow* flow : flows) handles.insert({flow->from, flow->to});
    handles.erase(INVALID_HANDLE_VALUE);
    for (HANDLE handle : handles) CloseHandle(handle);
  }
  // The contexts hold pointers to the flows, so they are joined on both paths before returning.
  for (machine::ContextId id : contexts) machine.Join(id);
  return in_time;
}

}  // namespace vx::driver::test
