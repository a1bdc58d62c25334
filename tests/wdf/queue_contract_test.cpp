// Framework queues held to their contract: how many requests each dispatch type presents at once,
// retrieval and its answers, cancellation of queued requests (counted callbacks), the stop and
// purge callbacks, purging the cancelable requests the driver owns, stopping synchronously,
// device-scope serialization, stop acknowledgement with requeue, and the verifier's checks of a
// stop never acknowledged and of a request completed while it waits in a queue.
#include <gtest/gtest.h>

#include "contract_bed.h"
#include "test_support/bugcheck_matchers.h"
#include "wdf/verifier_codes.h"

namespace vx::wdf::contract {
namespace {

using machine::Milliseconds;
using machine::Ticks;

struct Counts {
  ULONG queued;
  ULONG owned;
};

Counts CountsOf(WDFQUEUE queue) {
  Counts c{};
  WdfIoQueueGetState(queue, &c.queued, &c.owned);
  return c;
}

TEST(WdfQueueContract, EachDispatchTypePresentsAtMostItsLimitAtOnce) {
  struct Case {
    const char* name;
    WDF_IO_QUEUE_DISPATCH_TYPE dispatch;
    ULONG limit;
    int at_once;
  };
  const Case cases[] = {
      {"sequential", WdfIoQueueDispatchSequential, 0, 1},
      {"parallel, two presented", WdfIoQueueDispatchParallel, 2, 2},
      {"parallel, unlimited", WdfIoQueueDispatchParallel, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine::Machine m;
    ContractBed bed(m, {.dispatch = c.dispatch, .presented_limit = c.limit});
    bed.Start();
    Sent* sent[4];
    for (Sent*& s : sent) s = &bed.Send();
    m.RunUntilIdle();
    EXPECT_EQ(bed.presented, c.at_once);
    EXPECT_EQ(CountsOf(bed.queue).owned, static_cast<ULONG>(c.at_once));
    EXPECT_EQ(CountsOf(bed.queue).queued, static_cast<ULONG>(4 - c.at_once));
    // Each completion makes room for the next waiting request, in arrival order.
    for (int i = 0; i < 4; ++i) {
      bed.Complete(*sent[i]);
      m.RunUntilIdle();
      EXPECT_EQ(sent[i]->completions, 1);
      EXPECT_EQ(sent[i]->status, STATUS_SUCCESS);
      EXPECT_EQ(bed.presented, std::min(4, c.at_once + i + 1));
    }
    EXPECT_TRUE(bed.held.empty());
  }
}

TEST(WdfQueueContract, ManualQueueHandsOutItsRequestsInOrderAndThenReportsNoMoreEntries) {
  machine::Machine m;
  ContractBed bed(m);
  bed.Start();
  WDFREQUEST request = reinterpret_cast<WDFREQUEST>(1);
  EXPECT_EQ(WdfIoQueueRetrieveNextRequest(bed.manual, &request), STATUS_NO_MORE_ENTRIES);
  EXPECT_EQ(request, nullptr);

  Sent& a = bed.Send();
  Sent& b = bed.Send();
  m.RunUntilIdle();
  EXPECT_EQ(WdfRequestForwardToIoQueue(bed.Take(a), bed.manual), STATUS_SUCCESS);
  EXPECT_EQ(WdfRequestForwardToIoQueue(bed.Take(b), bed.manual), STATUS_SUCCESS);
  EXPECT_EQ(CountsOf(bed.manual).queued, 2u);
  for (Sent* expected : {&a, &b}) {
    ASSERT_EQ(WdfIoQueueRetrieveNextRequest(bed.manual, &request), STATUS_SUCCESS);
    EXPECT_EQ(WdfRequestWdmGetIrp(request), expected->irp);
    WdfRequestComplete(request, STATUS_SUCCESS);
  }
  EXPECT_EQ(WdfIoQueueRetrieveNextRequest(bed.manual, &request), STATUS_NO_MORE_ENTRIES);
  EXPECT_EQ(request, nullptr);
  m.RunUntilIdle();
  EXPECT_EQ(a.status, STATUS_SUCCESS);
  EXPECT_EQ(b.status, STATUS_SUCCESS);
  EXPECT_EQ(CountsOf(bed.manual).owned, 0u);
}

// Whether the IRP is cancelled while it waits in the manual queue or before the driver puts it
// there, the queue's EvtIoCanceledOnQueue runs exactly once and the queue is empty afterwards.
TEST(WdfQueueContract, ARequestCancelledBeforeOrWhileQueuedGoesThroughCanceledOnQueueOnce) {
  for (bool cancel_first : {false, true}) {
    SCOPED_TRACE(cancel_first ? "cancelled before it was queued" : "cancelled while queued");
    machine::Machine m;
    ContractBed bed(m);
    bed.Start();
    Sent& s = bed.Send();
    m.RunUntilIdle();
    WDFREQUEST request = bed.Take(s);
    if (cancel_first) {
      EXPECT_FALSE(IoCancelIrp(s.irp));  // the driver owns it and did not make it cancelable
      WdfRequestForwardToIoQueue(request, bed.manual);
    } else {
      ASSERT_EQ(WdfRequestForwardToIoQueue(request, bed.manual), STATUS_SUCCESS);
      EXPECT_EQ(bed.canceled_on_queue, 0);
      EXPECT_TRUE(IoCancelIrp(s.irp));
    }
    m.RunUntilIdle();
    EXPECT_EQ(bed.canceled_on_queue, 1);
    EXPECT_EQ(s.completions, 1);
    EXPECT_EQ(s.status, STATUS_CANCELLED);
    EXPECT_EQ(CountsOf(bed.manual).queued, 0u);
    WDFREQUEST none;
    EXPECT_EQ(WdfIoQueueRetrieveNextRequest(bed.manual, &none), STATUS_NO_MORE_ENTRIES);
  }
}

// Each state of a queue answers retrieval with its status and hands out nothing; what waits in
// the queue stays there.
TEST(WdfQueueContract, RetrievalFromAQueueThatCannotHandOutARequestAnswersWhy) {
  enum class State { kRunning, kStopped, kInD3 };
  struct Case {
    const char* name;
    Config config;
    bool manual;  // retrieve from the manual queue (one request forwarded to it)
    State state;
    bool null_out;  // no place for the request
    NTSTATUS status;
    ULONG left_queued;
  };
  const Case cases[] = {
      {"parallel, one waiting",
       {.presented_limit = 1},
       false,
       State::kRunning,
       false,
       STATUS_INVALID_DEVICE_REQUEST,
       1},
      {"sequential, its request owned",
       {.dispatch = WdfIoQueueDispatchSequential},
       false,
       State::kRunning,
       false,
       STATUS_INVALID_DEVICE_STATE,
       1},
      {"manual, empty", {}, true, State::kRunning, false, STATUS_NO_MORE_ENTRIES, 0},
      {"manual, stopped", {}, true, State::kStopped, false, STATUS_WDF_PAUSED, 1},
      {"manual, device in D3", {}, true, State::kInD3, false, STATUS_WDF_PAUSED, 1},
      {"manual, no place for the request",
       {},
       true,
       State::kRunning,
       true,
       STATUS_INVALID_PARAMETER,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine::Machine m;
    ContractBed bed(m, c.config);
    bed.Start();
    bed.Send();
    Sent& second = bed.Send();
    m.RunUntilIdle();
    WDFQUEUE queue = c.manual ? bed.manual : bed.queue;
    if (c.manual && c.left_queued == 1) {
      ASSERT_EQ(WdfRequestForwardToIoQueue(bed.Take(second), bed.manual), STATUS_SUCCESS);
    }
    if (c.state == State::kStopped) WdfIoQueueStop(queue, nullptr, nullptr);
    if (c.state == State::kInD3) {
      ASSERT_EQ(io::SendDevicePower(bed.pdo, PowerDeviceD3), STATUS_SUCCESS);
    }
    WDFREQUEST request = reinterpret_cast<WDFREQUEST>(1);
    EXPECT_EQ(WdfIoQueueRetrieveNextRequest(queue, c.null_out ? nullptr : &request), c.status);
    if (!c.null_out) {
      EXPECT_EQ(request, nullptr);
    }
    EXPECT_EQ(CountsOf(queue).queued, c.left_queued);
  }
}

// A sequential queue hands out its next request to a driver that owns none of its requests: here
// the driver completes its request at DISPATCH_LEVEL and takes the next one before the queue
// presents it.
TEST(WdfQueueContract, ASequentialQueueHandsOutItsNextRequestWhenTheDriverOwnsNone) {
  machine::Machine m;
  ContractBed bed(m, {.dispatch = WdfIoQueueDispatchSequential, .level = WdfExecutionLevelPassive});
  bed.Start();
  Sent& first = bed.Send();
  Sent& second = bed.Send();
  m.RunUntilIdle();
  ASSERT_EQ(bed.presented, 1);
  KIRQL irql;
  KeRaiseIrql(DISPATCH_LEVEL, &irql);
  bed.Complete(first);
  WDFREQUEST request = nullptr;
  NTSTATUS status = WdfIoQueueRetrieveNextRequest(bed.queue, &request);
  KeLowerIrql(irql);
  ASSERT_EQ(status, STATUS_SUCCESS);
  EXPECT_EQ(WdfRequestWdmGetIrp(request), second.irp);
  m.RunUntilIdle();
  EXPECT_EQ(bed.presented, 1);
  EXPECT_EQ(CountsOf(bed.queue).owned, 1u);
  WdfRequestComplete(request, STATUS_SUCCESS);
  m.RunUntilIdle();
  EXPECT_EQ(first.status, STATUS_SUCCESS);
  EXPECT_EQ(second.status, STATUS_SUCCESS);
  EXPECT_EQ(bed.presented, 1);
}

int g_state_calls = 0;
WDFCONTEXT g_state_context = nullptr;
void StateCallback(WDFQUEUE, WDFCONTEXT context) {
  g_state_calls++;
  g_state_context = context;
}

// A sequential queue with one request owned by the driver and one waiting. The stop callback
// waits for the owned request; purge cancels the waiting one and waits for the owned one too.
TEST(WdfQueueContract, StopAndPurgeCallBackOnceTheDriverOwnsNoRequest) {
  for (bool purge : {false, true}) {
    SCOPED_TRACE(purge ? "purge" : "stop");
    machine::Machine m;
    ContractBed bed(m, {.dispatch = WdfIoQueueDispatchSequential});
    bed.Start();
    g_state_calls = 0;
    g_state_context = nullptr;
    Sent& owned = bed.Send();
    Sent& waiting = bed.Send();
    m.RunUntilIdle();
    WDFCONTEXT context = &bed;
    if (purge) {
      WdfIoQueuePurge(bed.queue, StateCallback, context);
    } else {
      WdfIoQueueStop(bed.queue, StateCallback, context);
    }
    m.RunUntilIdle();
    EXPECT_EQ(g_state_calls, 0);
    EXPECT_EQ(waiting.completions, purge ? 1 : 0);
    EXPECT_EQ(waiting.status, purge ? STATUS_CANCELLED : STATUS_PENDING);
    bed.Complete(owned);
    m.RunUntilIdle();
    EXPECT_EQ(g_state_calls, 1);
    EXPECT_EQ(g_state_context, context);
    EXPECT_EQ(bed.presented, 1);  // a stopped queue presents nothing more

    // With nothing owned, the callback runs at once.
    if (purge) {
      WdfIoQueuePurge(bed.queue, StateCallback, context);
    } else {
      WdfIoQueueStop(bed.queue, StateCallback, context);
    }
    EXPECT_EQ(g_state_calls, 2);
    if (!purge) {
      WdfIoQueueStart(bed.queue);
      m.RunUntilIdle();
      EXPECT_EQ(bed.presented, 2);
      bed.Complete(waiting);
      m.RunUntilIdle();
      EXPECT_EQ(waiting.status, STATUS_SUCCESS);
    }
  }
}

// Purging also cancels the requests the driver took from the queue and marked cancelable (their
// cancel routine runs); one the driver owns and did not mark is left to it, and the purge ends
// when the driver completes it.
TEST(WdfQueueContract, PurgeCancelsTheCancelableRequestsTheDriverOwnsAndWaitsForTheOthers) {
  for (bool synchronously : {false, true}) {
    SCOPED_TRACE(synchronously ? "purge synchronously" : "purge with a callback");
    machine::Machine m;
    ContractBed bed(m);
    bed.Start();
    g_state_calls = 0;
    Sent& cancelable = bed.Send();
    Sent& kept = bed.Send();
    m.RunUntilIdle();
    ASSERT_EQ(WdfRequestMarkCancelableEx(bed.Take(cancelable), ContractBed::CancelRoutine),
              STATUS_SUCCESS);
    WDFREQUEST kept_request = bed.Take(kept);
    AlignToMillisecond(m);
    Ticks t0 = m.Now();
    Ticks purged_at = 0;
    if (synchronously) {
      m.Spawn("purger", [&] {
        WdfIoQueuePurgeSynchronously(bed.queue);
        purged_at = m.Now();
      });
    } else {
      WdfIoQueuePurge(
          bed.queue, [](WDFQUEUE, WDFCONTEXT) { g_state_calls++; }, nullptr);
    }
    m.RunFor(Milliseconds(5));
    EXPECT_EQ(bed.cancels, 1);
    EXPECT_EQ(cancelable.completions, 1);
    EXPECT_EQ(cancelable.status, STATUS_CANCELLED);
    EXPECT_EQ(kept.completions, 0);
    EXPECT_EQ(g_state_calls, 0);
    EXPECT_EQ(purged_at, 0);
    WdfRequestComplete(kept_request, STATUS_SUCCESS);
    m.RunUntilIdle();
    EXPECT_EQ(kept.status, STATUS_SUCCESS);
    EXPECT_EQ(bed.cancels, 1);
    EXPECT_EQ(g_state_calls, synchronously ? 0 : 1);
    EXPECT_EQ(purged_at, synchronously ? t0 + Milliseconds(5) : 0);
  }
}

// The driver's EvtIoCanceledOnQueue takes the next waiting request out of the queue being purged
// and marks it cancelable: the purge leaves it to the driver, and then cancels it as a request
// the driver holds cancelable, once. The purge does not take the cancel routine of a request no
// longer waiting.
TEST(WdfQueueContract, PurgeCancelsARequestTheDriverTookFromTheQueueWhilePurgingIt) {
  machine::Machine m;
  ContractBed bed(m);
  bed.Start();
  Sent* sent[3];
  for (Sent*& s : sent) s = &bed.Send();
  m.RunUntilIdle();
  for (Sent* s : sent)
    ASSERT_EQ(WdfRequestForwardToIoQueue(bed.Take(*s), bed.manual), STATUS_SUCCESS);
  bed.on_canceled_on_queue = [&](WDFREQUEST) {
    bed.on_canceled_on_queue = nullptr;
    WDFREQUEST next = nullptr;
    ASSERT_EQ(WdfIoQueueRetrieveNextRequest(bed.manual, &next), STATUS_SUCCESS);
    ASSERT_EQ(WdfRequestMarkCancelableEx(next, ContractBed::CancelRoutine), STATUS_SUCCESS);
  };
  WdfIoQueuePurge(bed.manual, WDF_NO_EVENT_CALLBACK, WDF_NO_CONTEXT);
  m.RunUntilIdle();
  EXPECT_EQ(bed.canceled_on_queue, 2);
  EXPECT_EQ(bed.cancels, 1);
  for (Sent* s : sent) {
    EXPECT_EQ(s->completions, 1);
    EXPECT_EQ(s->status, STATUS_CANCELLED);
  }
}

// After a file's clean-up the framework cancels that file's requests in every queue of the
// device: those still waiting, and those the driver holds cancelable. Another file's requests
// and the driver's requests it did not mark are left alone, and the queues go on accepting.
TEST(WdfQueueContract, CleanUpCancelsTheFilesQueuedAndCancelableRequestsOnly) {
  machine::Machine m;
  ContractBed bed(m);
  bed.Start();
  FILE_OBJECT closing{};
  FILE_OBJECT staying{};
  ASSERT_EQ(bed.FileEvent(IRP_MJ_CREATE, &closing), STATUS_SUCCESS);
  ASSERT_EQ(bed.FileEvent(IRP_MJ_CREATE, &staying), STATUS_SUCCESS);
  Sent& queued = bed.Send(&closing);
  Sent& cancelable = bed.Send(&closing);
  Sent& unmarked = bed.Send(&closing);
  Sent& other_queued = bed.Send(&staying);
  Sent& other_cancelable = bed.Send(&staying);
  m.RunUntilIdle();
  ASSERT_EQ(WdfRequestForwardToIoQueue(bed.Take(queued), bed.manual), STATUS_SUCCESS);
  ASSERT_EQ(WdfRequestForwardToIoQueue(bed.Take(other_queued), bed.manual), STATUS_SUCCESS);
  ASSERT_EQ(WdfRequestMarkCancelableEx(bed.Take(cancelable), ContractBed::CancelRoutine),
            STATUS_SUCCESS);
  ASSERT_EQ(WdfRequestMarkCancelableEx(bed.Take(other_cancelable), ContractBed::CancelRoutine),
            STATUS_SUCCESS);
  WDFREQUEST unmarked_request = bed.Take(unmarked);

  EXPECT_EQ(bed.FileEvent(IRP_MJ_CLEANUP, &closing), STATUS_SUCCESS);
  m.RunUntilIdle();
  EXPECT_EQ(bed.canceled_on_queue, 1);
  EXPECT_EQ(queued.completions, 1);
  EXPECT_EQ(queued.status, STATUS_CANCELLED);
  EXPECT_EQ(bed.cancels, 1);
  EXPECT_EQ(cancelable.completions, 1);
  EXPECT_EQ(cancelable.status, STATUS_CANCELLED);
  EXPECT_EQ(unmarked.completions, 0);
  EXPECT_EQ(other_queued.completions, 0);
  EXPECT_EQ(other_cancelable.completions, 0);

  // The queues still accept requests, of the other file and of none.
  Sent& later = bed.Send(&staying);
  m.RunUntilIdle();
  EXPECT_EQ(WdfRequestForwardToIoQueue(bed.Take(later), bed.manual), STATUS_SUCCESS);
  WdfRequestComplete(unmarked_request, STATUS_SUCCESS);
  m.RunUntilIdle();
  EXPECT_EQ(unmarked.status, STATUS_SUCCESS);
  EXPECT_EQ(bed.FileEvent(IRP_MJ_CLOSE, &closing), STATUS_SUCCESS);
  EXPECT_EQ(other_queued.completions, 0);
  EXPECT_EQ(later.completions, 0);
}

TEST(WdfQueueContract, StopSynchronouslyReturnsWhenTheLastOwnedRequestIsCompleted) {
  machine::Machine m;
  ContractBed bed(m);
  bed.Start();
  Sent& s = bed.Send();
  m.RunUntilIdle();
  AlignToMillisecond(m);
  Ticks t0 = m.Now();
  Ticks returned_at = 0;
  m.Spawn("stopper", [&] {
    WdfIoQueueStopSynchronously(bed.queue);
    returned_at = m.Now();
  });
  m.RunFor(Milliseconds(5));
  EXPECT_EQ(returned_at, 0);
  bed.Complete(s);
  m.RunUntilIdle();
  EXPECT_EQ(returned_at, t0 + Milliseconds(5));
}

// The I/O callback sleeps 5 ms; a timer of the device falls due 1 ms into it. With the device's
// synchronization scope, the timer's callback waits for the I/O callback to return.
TEST(WdfQueueContract, DeviceScopeRunsATimerCallbackOnlyBetweenIoCallbacks) {
  struct Case {
    WDF_SYNCHRONIZATION_SCOPE scope;
    int io_running_at_timer;
    Ticks timer_at;  // after the request was sent
  };
  for (Case c : {Case{WdfSynchronizationScopeDevice, 0, Milliseconds(5)},
                 Case{WdfSynchronizationScopeNone, 1, Milliseconds(1)}}) {
    SCOPED_TRACE(c.scope);
    machine::Machine m;
    ContractBed bed(m, {.level = WdfExecutionLevelPassive,
                        .scope = c.scope,
                        .io_callback_sleep = Milliseconds(5)});
    bed.Start();
    static int io_running_at_timer;
    static Ticks timer_at;
    io_running_at_timer = -1;
    timer_at = 0;
    WDF_TIMER_CONFIG config;
    WDF_TIMER_CONFIG_INIT(&config, [](WDFTIMER) {
      io_running_at_timer = Bed().io_running;
      timer_at = Bed().machine.Now();
    });
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    attributes.ParentObject = bed.device;
    WDFTIMER timer;
    ASSERT_EQ(WdfTimerCreate(&config, &attributes, &timer), STATUS_SUCCESS);
    AlignToMillisecond(m);
    Ticks t0 = m.Now();
    WdfTimerStart(timer, WDF_REL_TIMEOUT_IN_MS(1));
    bed.Send();  // the I/O callback runs (and sleeps) in this context
    m.RunUntilIdle();
    EXPECT_EQ(bed.presented, 1);
    EXPECT_EQ(io_running_at_timer, c.io_running_at_timer);
    EXPECT_EQ(timer_at, t0 + c.timer_at);
  }
}

// Powering down stops the owned request; acknowledged with requeue it waits in the queue and is
// presented again at power-up, without requeue the driver keeps it.
TEST(WdfQueueContract, StopAcknowledgedWithRequeueIsPresentedAgainAfterPowerUp) {
  for (BOOLEAN requeue : {TRUE, FALSE}) {
    SCOPED_TRACE(requeue ? "requeue" : "keep");
    machine::Machine m;
    ContractBed bed(m, {.requeue_on_stop = requeue});
    bed.Start();
    Sent& s = bed.Send();
    m.RunUntilIdle();
    ASSERT_EQ(bed.presented, 1);
    EXPECT_EQ(io::SendDevicePower(bed.pdo, PowerDeviceD3), STATUS_SUCCESS);
    EXPECT_EQ(bed.stops, 1);
    EXPECT_EQ(bed.stop_flags.at(0), static_cast<ULONG>(WdfRequestStopActionSuspend));
    EXPECT_EQ(CountsOf(bed.queue).queued, requeue ? 1u : 0u);
    EXPECT_EQ(CountsOf(bed.queue).owned, requeue ? 0u : 1u);
    EXPECT_EQ(io::SendDevicePower(bed.pdo, PowerDeviceD0), STATUS_SUCCESS);
    m.RunUntilIdle();
    EXPECT_EQ(bed.presented, requeue ? 2 : 1);
    ASSERT_EQ(bed.held.size(), 1u);
    EXPECT_EQ(WdfRequestWdmGetIrp(bed.held[0]), s.irp);
    EXPECT_EQ(s.completions, 0);
    bed.Complete(s);
    m.RunUntilIdle();
    EXPECT_EQ(s.completions, 1);
    EXPECT_EQ(s.status, STATUS_SUCCESS);
  }
}

// The framework waits for EvtIoStop's answer however long it takes; a request neither
// acknowledged nor completed 10 s into the power-down stops the run naming it and its queue.
TEST(WdfQueueContract, AStopNeverAcknowledgedStopsTheRunTenSecondsIntoThePowerDown) {
  machine::Machine m;
  ContractBed bed(m, {.ignore_stop = true});
  bed.Start();
  Sent& s = bed.Send();
  m.RunUntilIdle();
  ASSERT_EQ(bed.held.size(), 1u);
  AlignToMillisecond(m);
  Ticks t0 = m.Now();
  auto report = vx::test::ExpectBugCheck([&] { io::SendDevicePower(bed.pdo, PowerDeviceD3); });
  EXPECT_EQ(report.code, machine::bugcheck::kWdfViolation);
  EXPECT_EQ(report.args[0], kWdfStopNotAcknowledged);
  EXPECT_EQ(report.args[1], reinterpret_cast<uint64_t>(bed.held[0]));
  EXPECT_EQ(report.args[2], reinterpret_cast<uint64_t>(bed.queue));
  EXPECT_GE(m.Now() - t0, machine::Seconds(10));
  EXPECT_LT(m.Now() - t0, machine::Seconds(10) + Milliseconds(1));
  EXPECT_EQ(bed.stops, 1);
  EXPECT_EQ(s.completions, 0);
}

TEST(WdfQueueContract, CompletingARequestThatWaitsInAQueueStopsTheRun) {
  machine::Machine m;
  ContractBed bed(m);
  bed.Start();
  Sent& s = bed.Send();
  m.RunUntilIdle();
  WDFREQUEST request = bed.Take(s);
  ASSERT_EQ(WdfRequestForwardToIoQueue(request, bed.manual), STATUS_SUCCESS);
  auto report = vx::test::ExpectBugCheck([&] { WdfRequestComplete(request, STATUS_SUCCESS); });
  EXPECT_EQ(report.code, machine::bugcheck::kWdfViolation);
  EXPECT_EQ(report.args[0], kWdfRequestNotOwned);
  EXPECT_EQ(s.completions, 0);
}

}  // namespace
}  // namespace vx::wdf::contract
