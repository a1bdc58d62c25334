/*
 * Sends a long random mix of device controls, reads, writes, pauses and cancels to the driver's
 * port and reports what went wrong as text, empty when nothing did. FuzzDeviceControl plugs an
 * adapter, opens the port and lets a Fuzzer step until enough calls are made or a check fails,
 * then closes, unplugs and looks for a leftover device or leaked pool memory. Each call owns its
 * buffers and event until it ends, at once or later from the pending list, and then goes through
 * the same check. Choices come from a generator seeded with the settings' seed.
 */
#include "ioctl_fuzz.h"

#include <array>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "driver_bench.h"
#include "machine/bugcheck.h"
#include "machine/verifier.h"
#include "serial/serial_ioctl.h"
#include "win32/windows.h"

namespace vx::driver::test {
namespace {

using machine::Milliseconds;

// The port's kernel name, used to see that it appeared after the plug and is gone after the
// unplug.
constexpr char16_t kDeviceName[] = u"\\Device\\VornelixSerial0";
// Neighbouring codes are 4 apart because the two lowest bits hold the transfer method. The
// standard range has 39 codes and the vendor range 1700, and both ends are included when one is
// drawn.
constexpr DWORD kStandardFirst = 0x1B0004;
constexpr DWORD kStandardLast = 0x1B009C;
constexpr DWORD kVendorFirst = 0x222000;
constexpr DWORD kVendorLast = 0x223A8C;
// Bytes past the output length that must stay as they were.
constexpr size_t kGuard = 32;
// A write past the end that happens to store this same value goes unnoticed, so the fill is
// neither 0 nor 0xFF, which drivers write often.
constexpr uint8_t kGuardFill = 0xA5;
// Requests left pending before the application cancels them all.
constexpr size_t kMaxPending = 8;
// How long a cancelled request may take to end, in virtual milliseconds.
constexpr DWORD kCancelEndsWithinMs = 1000;
// Receive rings asked for stay below this: larger ones only measure the host's memset.
constexpr uint32_t kMaxQueueSize = 1u << 20;

// Lengths where the codes' minimums and the structures' sizes sit, and a few large ones.
constexpr std::array<DWORD, 26> kEdgeLengths = {0,  1,  2,  3,  4,  5,  6,   7,   8,
                                                11, 12, 15, 16, 19, 20, 21,  23,  24,
                                                43, 44, 45, 63, 64, 65, 256, 4096};
// Values that get past the codes' checks, or sit at their limits.
constexpr std::array<uint32_t, 18> kEdgeWords = {
    0,   1,    2,    3,    4,      5,      8,          0x11,       0x13,
    100, 1000, 4000, 9600, 115200, 921600, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};

// Problem() uses these values as indexes into its table of names, so the order must match there.
enum class Kind { kControl, kRead, kWrite };

// One call the application made and its buffers, alive until the call ended.
struct Call {
  Kind kind = Kind::kControl;
  DWORD code = 0;
  std::vector<uint8_t> in;
  std::vector<uint8_t> out;  // the output length plus the guard
  DWORD out_length = 0;
  // The system writes to this structure and to the buffers while the call is pending, so a Call
  // must not move. That is why it lives on the heap and only its pointer is passed around.
  OVERLAPPED overlapped = {};
};

class Fuzzer {
 public:
  Fuzzer(uint64_t seed, HANDLE port) : random_(seed), port_(port) {}
  ~Fuzzer() {
    // After a successful Finish() every event is back in this list, so closing the list closes
    // them all.
    for (HANDLE event : free_events_) CloseHandle(event);
  }

  // One call; false once something did not hold (see problems()).
  bool Step() {
    // Out of 100 steps about 8 are reads, 8 writes, 2 pauses, 1 a cancel and 81 device controls.
    // Pauses and cancels do not count as calls.
    const uint32_t pick = Below(100);
    if (pick < 8) return Issue(MakeTransfer(Kind::kRead));
    if (pick < 16) return Issue(MakeTransfer(Kind::kWrite));
    if (pick < 18) {
      Sleep(Below(6));  // time passes: time-outs and the line move on
      return Reap();
    }
    if (pick < 19) return CancelAll();
    return Issue(MakeControl());
  }

  // Cancels and ends everything still pending.
  bool Finish() { return CancelAll(); }
  std::string problems() const { return problems_.str(); }
  uint64_t calls() const { return calls_; }

 private:
  uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random_); }

  // One length in three is uniform from 0 to 1024; the others come from the edge table.
  DWORD Length() { return Below(3) == 0 ? Below(1025) : kEdgeLengths[Below(kEdgeLengths.size())]; }

  DWORD Code() {
    switch (Below(10)) {
      case 0:
        return static_cast<DWORD>(random_());  // anything at all
      case 1: {
        // A served code with another method, access or device type.
        const DWORD code = kStandardFirst + 4 * Below((kStandardLast - kStandardFirst) / 4 + 1);
        // Bits 0 and 1 are the method, 14 and 15 the access, and 16 the lowest bit of the device
        // type. All three draws can be 0, which leaves the served code as it was.
        return code ^ (Below(4) | Below(4) << 14 | Below(2) << 16);
      }
      case 2:
      case 3:
      case 4:
        return kVendorFirst + 4 * Below((kVendorLast - kVendorFirst) / 4 + 1);
      default:
        return kStandardFirst + 4 * Below((kStandardLast - kStandardFirst) / 4 + 1);
    }
  }

  // Fills the input with random bytes, with edge words in little-endian order, or with zeros apart
  // from one random byte. A length that is no multiple of 4 cuts the last word: 6 bytes hold one
  // word and the low half of another.
  void Fill(std::vector<uint8_t>& bytes) {
    switch (Below(3)) {
      case 0:
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random_());
        break;
      case 1:
        for (size_t i = 0; i < bytes.size(); i += 4) {
          const uint32_t word = kEdgeWords[Below(kEdgeWords.size())];
          for (size_t j = 0; j < 4 && i + j < bytes.size(); ++j) {
            bytes[i + j] = static_cast<uint8_t>(word >> (8 * j));
          }
        }
        break;
      default:
        if (!bytes.empty()) bytes[Below(bytes.size())] = static_cast<uint8_t>(random_());
        break;
    }
  }

  std::unique_ptr<Call> NewCall(Kind kind, DWORD in_length, DWORD out_length) {
    auto call = std::make_unique<Call>();
    call->kind = kind;
    call->in.resize(in_length);
    Fill(call->in);
    call->out_length = out_length;
    // The output buffer is longer than the length the driver is told, and the surplus is what
    // Ended() inspects.
    call->out.assign(out_length + kGuard, kGuardFill);
    if (free_events_.empty()) {
      call->overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    } else {
      call->overlapped.hEvent = free_events_.back();
      free_events_.pop_back();
      // A reused event may still be signalled from its last call, and a wait on it would then end
      // too early.
      ResetEvent(call->overlapped.hEvent);
    }
    return call;
  }

  std::unique_ptr<Call> MakeControl() {
    const DWORD code = Code();
    auto call = NewCall(Kind::kControl, Length(), Length());
    call->code = code;
    // The size is the first little-endian word of the input. It is reduced modulo the limit and
    // written back, so 0xFFFFFFFF becomes 0xFFFFF; shorter inputs are left alone.
    if (code == IOCTL_SERIAL_SET_QUEUE_SIZE && call->in.size() >= 4) {
      uint32_t size = 0;
      for (int j = 0; j < 4; ++j) size |= uint32_t{call->in[j]} << (8 * j);
      size %= kMaxQueueSize;
      for (int j = 0; j < 4; ++j) call->in[j] = static_cast<uint8_t>(size >> (8 * j));
    }
    return call;
  }

  std::unique_ptr<Call> MakeTransfer(Kind kind) {
    // One transfer in four may be up to 4096 bytes long and the others up to 64; the length is
    // never 0.
    const DWORD length = 1 + Below(Below(4) == 0 ? 4096 : 64);
    return kind == Kind::kRead ? NewCall(kind, 0, length) : NewCall(kind, length, 0);
  }

  bool Issue(std::unique_ptr<Call> call) {
    ++calls_;
    DWORD bytes = 0;
    BOOL done = FALSE;
    switch (call->kind) {
      case Kind::kControl:
        done = DeviceIoControl(port_, call->code, call->in.empty() ? nullptr : call->in.data(),
                               static_cast<DWORD>(call->in.size()),
                               call->out_length == 0 ? nullptr : call->out.data(), call->out_length,
                               &bytes, &call->overlapped);
        break;
      case Kind::kRead:
        done = ReadFile(port_, call->out.data(), call->out_length, &bytes, &call->overlapped);
        break;
      case Kind::kWrite:
        done = WriteFile(port_, call->in.data(), static_cast<DWORD>(call->in.size()), &bytes,
                         &call->overlapped);
        break;
    }
    if (!done && GetLastError() == ERROR_IO_PENDING) {
      pending_.push_back(std::move(call));
      // The eighth pending call triggers a cancel of them all, so the list stays bounded.
      return pending_.size() < kMaxPending ? Reap() : CancelAll();
    }
    // Ended at once, with success or failure: what it returned must fit.
    return Ended(*call, bytes) && Reap();
  }

  // Checks what a call that ended returned, and keeps its event.
  bool Ended(Call& call, DWORD bytes) {
    const DWORD limit =
        call.kind == Kind::kWrite ? static_cast<DWORD>(call.in.size()) : call.out_length;
    // A transfer can't report more than was asked for: the input length for a write, the output
    // length for the others.
    if (bytes > limit) Problem(call, "reported " + std::to_string(bytes) + " bytes");
    for (size_t i = call.out_length; i < call.out.size(); ++i) {
      if (call.out[i] != kGuardFill) {
        Problem(call, "wrote past the output buffer at offset " + std::to_string(i));
        break;
      }
    }
    free_events_.push_back(call.overlapped.hEvent);
    call.overlapped.hEvent = nullptr;
    // The stream is empty until the first problem, so one problem makes this and every later check
    // return false.
    return problems_.tellp() == 0;
  }

  // Collects the pending calls that ended.
  bool Reap() {
    for (size_t i = 0; i < pending_.size();) {
      DWORD bytes = 0;
      // With FALSE the query does not wait. Any error except ERROR_IO_INCOMPLETE means that the
      // call ended, for example as cancelled, and its buffers are checked too.
      if (!GetOverlappedResult(port_, &pending_[i]->overlapped, &bytes, FALSE) &&
          GetLastError() == ERROR_IO_INCOMPLETE) {
        ++i;
        continue;
      }
      if (!Ended(*pending_[i], bytes)) return false;
      // The next call moves into this place, so the index does not advance.
      pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return true;
  }

  bool CancelAll() {
    if (pending_.empty()) return true;
    CancelIo(port_);
    for (auto& call : pending_) {
      if (WaitForSingleObject(call->overlapped.hEvent, kCancelEndsWithinMs) != WAIT_OBJECT_0) {
        Problem(*call,
                "still pending " + std::to_string(kCancelEndsWithinMs) + " ms after the cancel");
        return false;
      }
    }
    return Reap();
  }

  void Problem(const Call& call, const std::string& what) {
    static constexpr const char* kKinds[] = {"control", "read", "write"};
    problems_ << "call " << calls_ << " (" << kKinds[static_cast<int>(call.kind)];
    // Only the code is printed in hexadecimal; the switch back keeps the lengths that follow
    // decimal.
    if (call.kind == Kind::kControl) problems_ << " 0x" << std::hex << call.code << std::dec;
    problems_ << ", in " << call.in.size() << ", out " << call.out_length << "): " << what << "; ";
  }

  std::mt19937_64 random_;
  HANDLE port_;
  std::vector<std::unique_ptr<Call>> pending_;
  std::vector<HANDLE> free_events_;
  std::ostringstream problems_;
  uint64_t calls_ = 0;
};

}  // namespace

std::string FuzzDeviceControl(const machine::Settings& settings, uint64_t calls) {
  DriverBench bench(settings);
  machine::Machine& m = bench.machine;
  // Taken before the plug, so that everything the device allocates has to be returned by the time
  // it is unplugged.
  const machine::PoolTracker::Usage before = m.pool().Outstanding();
  hardware::Chip& chip = bench.Plug(rig::ProductAdapter());
  chip.log().capture_traffic = false;
  if (bench.Port(kDeviceName) == nullptr) return "the port did not start";
  std::ostringstream problems;
  try {
    HANDLE port = CreateFileA("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) return "open failed with " + std::to_string(GetLastError());
    {
      // The inner block ends the Fuzzer, and with it its events, before the port is closed.
      Fuzzer fuzzer(settings.seed, port);
      bool going = true;
      while (going && fuzzer.calls() < calls) going = fuzzer.Step();
      if (going) fuzzer.Finish();
      problems << fuzzer.problems();
    }
    if (!CloseHandle(port)) problems << "the close failed with " << GetLastError() << "; ";
    bench.Unplug(0);
    bench.Settle();
  } catch (const machine::BugCheckError& stop) {
    return std::string("the machine stopped: ") + stop.what();
  }
  if (bench.names().Lookup(kDeviceName) != nullptr) problems << "the device is still there; ";
  if (m.pool().Outstanding().blocks != before.blocks) problems << "leak: " << m.pool().LeakReport();
  return problems.str();
}

}  // namespace vx::driver::test
