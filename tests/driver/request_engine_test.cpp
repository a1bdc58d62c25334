// The serial request engine on a started port, driven by the test kinds (engine_kinds.h) through
// the port's queues, slots, PortLock, timers and the framework's cancel and stop paths: one
// current request per kind and the hand-over to the next, the error-abort rule, the count of
// characters queued, the queue-size buffer of a cancelled request, a timer and a completion at
// the same instant, a cancel that arrives before the cancel routine is registered, the stop of a
// current request, and its finish as on a total time-out.
#include "driver_bench.h"
#include "engine_kinds.h"
#include "io/host.h"
#include "machine/stress.h"
#include "machine/verifier.h"

namespace vx::driver::test {
namespace {

using machine::Milliseconds;
using machine::Ticks;

constexpr char16_t kDeviceName[] = u"\\Device\\VornelixSerial0";

struct EnginePort {
  EnginePort() : kinds(bench.machine, StartedPort(bench)), file(kinds.Open()) {}
  explicit EnginePort(const machine::Settings& settings)
      : bench(settings), kinds(bench.machine, StartedPort(bench)), file(kinds.Open()) {}
  static PSERIAL_DEVICE_EXTENSION StartedPort(DriverBench& bench) {
    bench.Plug(hardware::profiles::QR());
    return bench.Port(kDeviceName);
  }
  ULONG Queued(WDFQUEUE queue) {
    ULONG queued = 0;
    WdfIoQueueGetState(queue, &queued, nullptr);
    return queued;
  }

  DriverBench bench;
  EngineKinds kinds;
  io::UserFileRef file;
};

// `at` lies `ms` milliseconds after `from`, give or take the clock tick a timer waits for.
void ExpectAfter(Ticks at, Ticks from, int ms) {
  EXPECT_GE(at, from + Milliseconds(ms));
  EXPECT_LE(at, from + Milliseconds(ms + 1));
}

// A second request waits in the kind's queue while the first is current, leaves the queue before
// the first completes, and starts only after that completion: its data takes its own time from
// then on.
TEST(RequestEngine, TheNextRequestLeavesTheQueueBeforeThePreviousCompletesAndStartsAfter) {
  EnginePort p;
  PSERIAL_DEVICE_EXTENSION port = p.kinds.port;
  const Ticks t0 = p.bench.machine.Now();
  Issued& a = p.kinds.Request(p.file, {.data_ms = 10, .bytes = 4});
  Issued& b = p.kinds.Request(p.file, {.data_ms = 5, .bytes = 2});
  EXPECT_EQ(a.dispatch_status, STATUS_PENDING);
  EXPECT_EQ(b.dispatch_status, STATUS_PENDING);
  EXPECT_EQ(p.kinds.starts, 1);
  EXPECT_EQ(p.Queued(port->ReadQueue), 1u);

  struct AtFirstCompletion {
    ULONG queued = 99;
    bool slot_taken = false;
    int starts = 0;
  } seen;
  a.on_done = [&] {
    seen.queued = p.Queued(port->ReadQueue);
    seen.slot_taken = port->CurrentReadRequest != nullptr;
    seen.starts = p.kinds.starts;
  };
  p.bench.machine.RunUntilIdle();

  EXPECT_EQ(seen.queued, 0u);
  EXPECT_TRUE(seen.slot_taken);
  EXPECT_EQ(seen.starts, 1);  // taken from the queue, not started yet
  EXPECT_EQ(p.kinds.starts, 2);
  EXPECT_EQ(a.completions, 1);
  EXPECT_EQ(a.status, STATUS_SUCCESS);
  EXPECT_EQ(a.information, 4u);
  ExpectAfter(a.done_at, t0, 10);
  EXPECT_EQ(b.completions, 1);
  EXPECT_EQ(b.status, STATUS_SUCCESS);
  EXPECT_EQ(b.information, 2u);
  ExpectAfter(b.done_at, a.done_at, 5);
  EXPECT_EQ(port->CurrentReadRequest, nullptr);
  EXPECT_TRUE(p.kinds.faults.empty());
}

// With SERIAL_ERROR_ABORT and a line error, every request but a device-control
// IOCTL_SERIAL_GET_COMMSTATUS completes at once with STATUS_CANCELLED and nothing else happens;
// with either condition alone requests proceed.
TEST(RequestEngine, ErrorAbortCancelsEveryRequestButTheCommStatusQuery) {
  enum class Send { kRequest, kWrite, kCommStatus, kInternalCommStatus };
  struct Case {
    const char* name;
    bool abort;
    ULONG line_errors;
    Send send;
    NTSTATUS expected;
  };
  constexpr ULONG kFraming = 0x01;
  const Case cases[] = {
      {"abort, errors: request", true, kFraming, Send::kRequest, STATUS_CANCELLED},
      {"abort, errors: write", true, kFraming, Send::kWrite, STATUS_CANCELLED},
      // Passes the rule, then fails for want of an output buffer.
      {"abort, errors: comm status", true, kFraming, Send::kCommStatus, STATUS_BUFFER_TOO_SMALL},
      {"abort, errors: internal control, same code", true, kFraming, Send::kInternalCommStatus,
       STATUS_CANCELLED},
      {"abort, no error: request", true, 0, Send::kRequest, STATUS_SUCCESS},
      {"error, no abort: request", false, kFraming, Send::kRequest, STATUS_SUCCESS},
      {"error, no abort: write", false, kFraming, Send::kWrite, STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnginePort p;
    PSERIAL_DEVICE_EXTENSION port = p.kinds.port;
    port->HandFlow.ControlHandShake = c.abort ? SERIAL_ERROR_ABORT : 0;
    port->LineErrors = c.line_errors;
    int32_t status = STATUS_PENDING;
    uintptr_t information = 99;
    switch (c.send) {
      case Send::kRequest:
      case Send::kWrite:
      case Send::kCommStatus: {
        Issued& r = c.send == Send::kRequest ? p.kinds.Request(p.file, {.data_ms = 1, .bytes = 3})
                    : c.send == Send::kWrite
                        ? p.kinds.Write(p.file, 3)
                        : p.kinds.Control(p.file, IOCTL_SERIAL_GET_COMMSTATUS, nullptr, 0);
        p.bench.machine.RunUntilIdle();
        EXPECT_EQ(r.completions, 1);
        status = r.status;
        information = r.information;
        break;
      }
      case Send::kInternalCommStatus: {
        PDEVICE_OBJECT top = IoGetAttachedDevice(port->DeviceObject);
        PIRP irp = io::BuildIrp(top, IRP_MJ_INTERNAL_DEVICE_CONTROL, 0);
        IoGetNextIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode =
            IOCTL_SERIAL_GET_COMMSTATUS;
        status = io::SendIrpAndWait(top, irp);
        information = irp->IoStatus.Information;
        IoFreeIrp(irp);
        break;
      }
    }
    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(information, c.expected == STATUS_SUCCESS ? 3u : 0u);
    EXPECT_EQ(p.kinds.starts, c.expected == STATUS_SUCCESS ? 1 : 0);
  }
}

// TotalCharsQueued counts the current write and the queued ones by their length and an XOFF
// counter by one; cancelling a queued write or XOFF counter takes its share off.
TEST(RequestEngine, CancellingQueuedWritesAndXoffCountersLowersTheCharactersQueued) {
  EnginePort p;
  PSERIAL_DEVICE_EXTENSION port = p.kinds.port;
  Issued& current = p.kinds.WriteFrom(p.file, 100);
  Issued& queued = p.kinds.WriteFrom(p.file, 7);
  const SERIAL_XOFF_COUNTER xoff{.Timeout = 0, .Counter = 5, .XoffChar = 0x13};
  const auto* bytes = reinterpret_cast<const uint8_t*>(&xoff);
  Issued& counter =
      p.kinds.ControlFrom(p.file, IOCTL_SERIAL_XOFF_COUNTER, {bytes, bytes + sizeof(xoff)});
  EXPECT_EQ(port->TotalCharsQueued, 108);
  EXPECT_EQ(p.Queued(port->WriteQueue), 2u);

  p.kinds.Cancel(p.file, queued);
  EXPECT_EQ(queued.completions, 1);
  EXPECT_EQ(queued.status, STATUS_CANCELLED);
  EXPECT_EQ(port->TotalCharsQueued, 101);
  p.kinds.Cancel(p.file, counter);
  EXPECT_EQ(counter.completions, 1);
  EXPECT_EQ(counter.status, STATUS_CANCELLED);
  EXPECT_EQ(port->TotalCharsQueued, 100);

  p.bench.machine.RunUntilIdle();
  EXPECT_EQ(current.status, STATUS_SUCCESS);
  EXPECT_EQ(current.information, 100u);
  EXPECT_EQ(port->TotalCharsQueued, 0);
  EXPECT_EQ(p.kinds.starts, 1);
}

// A write the kind's queue refuses (purged, not accepting) completes with the refusal and takes
// its characters off again.
TEST(RequestEngine, AWriteTheQueueRefusesCompletesWithTheRefusalAndCountsNothing) {
  EnginePort p;
  PSERIAL_DEVICE_EXTENSION port = p.kinds.port;
  Issued& current = p.kinds.Write(p.file, 10);
  WdfIoQueuePurge(port->WriteQueue, WDF_NO_EVENT_CALLBACK, WDF_NO_CONTEXT);
  Issued& refused = p.kinds.Write(p.file, 6);
  EXPECT_EQ(refused.completions, 1);
  EXPECT_EQ(refused.status, STATUS_WDF_BUSY);
  EXPECT_EQ(port->TotalCharsQueued, 10);
  p.bench.machine.RunUntilIdle();
  EXPECT_EQ(current.status, STATUS_SUCCESS);
  EXPECT_EQ(port->TotalCharsQueued, 0);
}

// The new receive buffer a queued queue-size request owns is freed when the request is
// cancelled in the queue.
TEST(RequestEngine, ACancelledQueuedQueueSizeRequestFreesItsNewBuffer) {
  EnginePort p;
  PSERIAL_DEVICE_EXTENSION port = p.kinds.port;
  machine::PoolTracker& pool = p.bench.machine.pool();
  const uint32_t tag = machine::PoolTracker::Tag("COMX");
  Issued& current = p.kinds.RequestFrom(p.file, {.data_ms = 0});  // waits for ever
  const machine::PoolTracker::Usage before = pool.Outstanding(tag);
  const SERIAL_QUEUE_SIZE size{.InSize = 4096, .OutSize = 0};
  const auto* bytes = reinterpret_cast<const uint8_t*>(&size);
  Issued& resize =
      p.kinds.ControlFrom(p.file, IOCTL_SERIAL_SET_QUEUE_SIZE, {bytes, bytes + sizeof(size)});
  EXPECT_EQ(p.Queued(port->ReadQueue), 1u);
  EXPECT_EQ(pool.Outstanding(tag).blocks, before.blocks + 1);
  EXPECT_EQ(pool.Outstanding(tag).bytes, before.bytes + 4096);

  p.kinds.Cancel(p.file, resize);
  EXPECT_EQ(resize.completions, 1);
  EXPECT_EQ(resize.status, STATUS_CANCELLED);
  EXPECT_EQ(pool.Outstanding(tag).blocks, before.blocks);
  EXPECT_EQ(pool.Outstanding(tag).bytes, before.bytes);

  p.kinds.Cancel(p.file, current);
  EXPECT_EQ(current.status, STATUS_CANCELLED);
  EXPECT_EQ(current.information, 0u);
}

// The total timer and the data fall due at the same instant: over many interleavings the request
// completes once, with the status of the holder that released the last reference and all its
// bytes, and the next request is handed the slot once.
TEST(RequestEngine, ATimerAndACompletionAtTheSameInstantCompleteTheRequestOnce) {
  machine::Settings base;
  base.preemption_ppm = 100'000;
  const auto failure = machine::RunSeeds(base, 1, 60, [](const machine::Settings& settings) {
    EnginePort p(settings);
    Issued& a = p.kinds.Request(p.file, {.data_ms = 10, .timeout_ms = 10, .bytes = 8});
    Issued& b = p.kinds.Request(p.file, {.data_ms = 2, .bytes = 1});
    p.bench.machine.RunUntilIdle();
    // The first request is the first one finished; its last finish decided its status.
    NTSTATUS last = STATUS_PENDING;
    for (const EngineKinds::Release& r : p.kinds.releases) {
      if (r.request == p.kinds.releases.front().request) last = r.status;
    }
    std::string problems;
    if (a.status != last) problems += "status is not the last releaser's; ";
    if (a.completions != 1) problems += "first completed " + std::to_string(a.completions) + "; ";
    if (b.completions != 1 || b.status != STATUS_SUCCESS) problems += "second not completed once; ";
    if (p.kinds.starts != 2) problems += "starts " + std::to_string(p.kinds.starts) + "; ";
    if (a.information != 8) problems += "bytes " + std::to_string(a.information) + "; ";
    if (!p.kinds.faults.empty()) problems += p.kinds.faults.front();
    return problems;
  });
  EXPECT_FALSE(failure.has_value()) << "seed " << failure->seed << ": " << failure->message;
}

// A request cancelled before its starter registers the cancel routine: the registration answers
// STATUS_CANCELLED under PortLock and the starter finishes it through the engine after releasing
// the lock. It completes once, cancelled, and the next request starts.
TEST(RequestEngine, ARequestCancelledBeforeItsCancelRoutineIsRegisteredCompletesOnce) {
  EnginePort p;
  p.kinds.cancel_before_mark = true;
  Issued& a = p.kinds.Request(p.file, {.data_ms = 10, .timeout_ms = 20, .bytes = 4});
  Issued& b = p.kinds.Request(p.file, {.data_ms = 5, .bytes = 2});
  p.bench.machine.RunUntilIdle();
  EXPECT_EQ(a.completions, 1);
  EXPECT_EQ(a.status, STATUS_CANCELLED);
  EXPECT_EQ(a.information, 0u);
  EXPECT_EQ(a.done_at, a.issued_at);
  EXPECT_EQ(b.completions, 1);
  EXPECT_EQ(b.status, STATUS_SUCCESS);
  ExpectAfter(b.done_at, a.done_at, 5);
  EXPECT_EQ(p.kinds.starts, 2);
  EXPECT_TRUE(p.kinds.faults.empty());
}

// A flush that meets a request whose cancel is on its way (its registration answered
// STATUS_CANCELLED, the starter about to call the cancel routine) leaves it to that cancel: the
// request completes once, cancelled, and the framework is not asked to unmark it.
TEST(RequestEngine, AFlushMeetingACancelOnItsWayLeavesTheRequestToIt) {
  EnginePort p;
  p.kinds.cancel_before_mark = true;
  p.kinds.flush_before_cancel = true;
  Issued& a = p.kinds.Request(p.file, {.data_ms = 10, .bytes = 4});
  Issued& b = p.kinds.Request(p.file, {.data_ms = 5, .bytes = 2});
  p.bench.machine.RunUntilIdle();
  EXPECT_EQ(a.completions, 1);
  EXPECT_EQ(a.status, STATUS_CANCELLED);
  EXPECT_EQ(b.completions, 1);
  EXPECT_EQ(b.status, STATUS_SUCCESS);  // b arrived after the flush
  EXPECT_TRUE(p.kinds.faults.empty());
}

// The stop path of writes that came through their queue: the current request is finished as on
// its total time-out, with the bytes that arrived so far, the slot goes to the next request, which
// starts; a second stop of the same request finds it gone and does nothing.
TEST(RequestEngine, AStoppedCurrentRequestFinishesAsTimedOutAndHandsTheSlotOn) {
  EnginePort p;
  PSERIAL_DEVICE_EXTENSION port = p.kinds.port;
  Issued& a = p.kinds.Request(p.file, {.data_ms = 20, .bytes = 20});
  Issued& b = p.kinds.Request(p.file, {.data_ms = 5, .bytes = 5});
  p.bench.machine.RunFor(Milliseconds(8));
  WDFREQUEST current = port->CurrentReadRequest;
  bool b_holds_the_slot = false;
  a.on_done = [&] {
    b_holds_the_slot = port->CurrentReadRequest != nullptr && port->CurrentReadRequest != current;
  };
  EXPECT_TRUE(p.kinds.TimeOutRead(current));
  EXPECT_EQ(a.completions, 1);
  EXPECT_EQ(a.status, STATUS_TIMEOUT);
  EXPECT_EQ(a.information, 8u);
  EXPECT_TRUE(b_holds_the_slot);
  EXPECT_EQ(p.kinds.starts, 2);
  EXPECT_FALSE(p.kinds.TimeOutRead(current));
  p.bench.machine.RunUntilIdle();
  EXPECT_EQ(a.completions, 1);
  EXPECT_EQ(b.completions, 1);
  EXPECT_EQ(b.status, STATUS_SUCCESS);
  ExpectAfter(b.done_at, a.done_at, 5);
  EXPECT_EQ(port->CurrentReadRequest, nullptr);
}

// Power-down stops the current request: it is finished through its cancel routine, not put back
// in a queue while its slot still holds it; the request waiting in the kind's queue stays there
// (the queue hands out nothing while the device is out of D0) until the kind's next request.
TEST(RequestEngine, PowerDownCancelsTheCurrentRequestThroughItsCancelRoutine) {
  EnginePort p;
  PSERIAL_DEVICE_EXTENSION port = p.kinds.port;
  Issued& a = p.kinds.RequestFrom(p.file, {.data_ms = 50, .bytes = 5});
  Issued& b = p.kinds.RequestFrom(p.file, {.data_ms = 5, .bytes = 5});
  ASSERT_EQ(p.kinds.starts, 1);
  EXPECT_EQ(io::SendDevicePower(p.bench.LastNode().pdo, PowerDeviceD3), STATUS_SUCCESS);
  EXPECT_EQ(a.completions, 1);
  EXPECT_EQ(a.status, STATUS_CANCELLED);
  EXPECT_EQ(port->CurrentReadRequest, nullptr);
  EXPECT_EQ(p.Queued(port->ReadQueue), 1u);
  EXPECT_EQ(b.completions, 0);
  p.bench.machine.RunFor(Milliseconds(100));
  EXPECT_EQ(a.completions, 1);
  // Back in D0 the next request of the kind finds the slot empty behind a waiting one: it goes
  // behind it, and the waiting one is started.
  EXPECT_EQ(io::SendDevicePower(p.bench.LastNode().pdo, PowerDeviceD0), STATUS_SUCCESS);
  Issued& c = p.kinds.RequestFrom(p.file, {.data_ms = 2, .bytes = 2});
  p.bench.machine.RunUntilIdle();
  EXPECT_EQ(b.status, STATUS_SUCCESS);
  EXPECT_EQ(c.status, STATUS_SUCCESS);
  ExpectAfter(c.done_at, b.done_at, 2);
  EXPECT_EQ(a.completions, 1);
  EXPECT_TRUE(p.kinds.faults.empty());
}

// A purge request flushes the read kind: its current request is finished through its cancel
// routine and the waiting one is cancelled in the queue; the queue is started again, so the next
// read-kind request is served.
TEST(RequestEngine, FlushAndRestartCancelsTheKindAndServesTheNextRequest) {
  EnginePort p;
  PSERIAL_DEVICE_EXTENSION port = p.kinds.port;
  Issued& current = p.kinds.RequestFrom(p.file, {.data_ms = 0});
  Issued& waiting = p.kinds.RequestFrom(p.file, {.data_ms = 3, .bytes = 3});
  Issued& purge = p.kinds.Control(p.file, kIoctlEnginePurge, nullptr, 0);
  EXPECT_EQ(purge.completions, 1);
  EXPECT_EQ(purge.status, STATUS_SUCCESS);
  EXPECT_EQ(current.completions, 1);
  EXPECT_EQ(current.status, STATUS_CANCELLED);
  EXPECT_EQ(waiting.completions, 1);
  EXPECT_EQ(waiting.status, STATUS_CANCELLED);
  EXPECT_EQ(port->CurrentReadRequest, nullptr);
  Issued& next = p.kinds.Request(p.file, {.data_ms = 2, .bytes = 2});
  p.bench.machine.RunUntilIdle();
  EXPECT_EQ(next.status, STATUS_SUCCESS);
  EXPECT_EQ(next.information, 2u);
  EXPECT_EQ(p.kinds.starts, 3);  // the first read, the purge, the next read
}

// At close every kind is flushed without restart: current and waiting requests are cancelled and
// the queues take no more requests.
TEST(RequestEngine, PurgingPendingRequestsCancelsEveryKindAndClosesTheQueues) {
  EnginePort p;
  PSERIAL_DEVICE_EXTENSION port = p.kinds.port;
  std::vector<Issued*> pending = {
      &p.kinds.RequestFrom(p.file, {.data_ms = 0}),
      &p.kinds.RequestFrom(p.file, {.data_ms = 4, .bytes = 4}),
      &p.kinds.WriteFrom(p.file, 50),
      &p.kinds.WriteFrom(p.file, 9),
  };
  EXPECT_EQ(port->TotalCharsQueued, 59);
  p.bench.machine.Join(
      p.bench.machine.Spawn("close", [port] { SerialPurgePendingRequests(port); }));
  for (Issued* r : pending) {
    EXPECT_EQ(r->completions, 1);
    EXPECT_EQ(r->status, STATUS_CANCELLED);
    EXPECT_EQ(r->information, 0u);
  }
  EXPECT_EQ(port->TotalCharsQueued, 0);
  EXPECT_EQ(port->CurrentReadRequest, nullptr);
  EXPECT_EQ(port->CurrentWriteRequest, nullptr);
  // The queues take no more requests: one that would have to wait is refused.
  Issued& first = p.kinds.RequestFrom(p.file, {.data_ms = 0});
  Issued& refused = p.kinds.RequestFrom(p.file, {.data_ms = 1, .bytes = 1});
  EXPECT_EQ(refused.completions, 1);
  EXPECT_EQ(refused.status, STATUS_WDF_BUSY);
  p.kinds.Cancel(p.file, first);
  EXPECT_EQ(first.status, STATUS_CANCELLED);
}

// A completion of no request is refused and traced; one asked above DISPATCH_LEVEL completes
// nothing, and the request completes normally afterwards.
TEST(RequestEngine, CompletionOfNoRequestOrAboveDispatchLevelCompletesNothing) {
  EnginePort p;
  PSERIAL_DEVICE_EXTENSION port = p.kinds.port;
  Issued& pending = p.kinds.Request(p.file, {.data_ms = 0});
  WDFREQUEST request = port->CurrentReadRequest;
  SerialCompleteRequest(nullptr, STATUS_TIMEOUT, 0);
  SERIAL_TRACE_RECORD last;
  ASSERT_EQ(SerialTraceRead(&last, 1), 1u);
  EXPECT_STREQ(last.Text, "completion of no request (0x00000102) refused");
  EXPECT_EQ(last.Level, TraceLevelError);
  p.bench.machine.Join(p.bench.machine.Spawn("high", [request] {
    KIRQL old;
    KeRaiseIrql(HIGH_LEVEL, &old);
    SerialCompleteRequest(request, STATUS_SUCCESS, 5);
    KeLowerIrql(old);
  }));
  EXPECT_EQ(pending.completions, 0);
  p.kinds.Cancel(p.file, pending);
  EXPECT_EQ(pending.completions, 1);
  EXPECT_EQ(pending.status, STATUS_CANCELLED);
}

}  // namespace
}  // namespace vx::driver::test
