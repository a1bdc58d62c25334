// Cancelling what was sent to an I/O target: WdfRequestCancelSentRequest, the send time-out and
// WdfIoTargetStop (its wait for completion routines) on a plain read of a pipe (no continuous
// reader), with no data on the line so that only the cancellation can end it.
#include <gtest/gtest.h>

#include "test_support/clock_tick.h"
#include "usb_target_fixture.h"

namespace vx::wdf::test {
namespace {

using machine::Milliseconds;

class IoTargetContract : public UsbTarget {
 protected:
  void SetUp() override {
    WDFUSBDEVICE usb = Plug(hardware::profiles::QR());
    ASSERT_NE(usb, nullptr);
    SelectSingle(usb);
    OpenLine(usb);
    target = WdfUsbTargetPipeGetIoTarget(bulk_in);
    ASSERT_EQ(WdfRequestCreate(WDF_NO_OBJECT_ATTRIBUTES, target, &request), STATUS_SUCCESS);
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    attributes.ParentObject = request;
    WDFMEMORY memory;
    ASSERT_EQ(WdfMemoryCreate(&attributes, NonPagedPoolNx, 0, 64, &memory, nullptr),
              STATUS_SUCCESS);
    ASSERT_EQ(WdfUsbTargetPipeFormatRequestForRead(bulk_in, request, memory, nullptr),
              STATUS_SUCCESS);
    WdfRequestSetCompletionRoutine(request, RecordCompletion, &seen);
  }

  // The read as the bus saw it.
  NTSTATUS BusStatus() {
    auto reads = Transfers(chip->profile().bulk_in_endpoint);
    EXPECT_EQ(reads.size(), 1u);
    return reads.empty() ? STATUS_PENDING : reads.back()->status;
  }

  WDFIOTARGET target = nullptr;
  WDFREQUEST request = nullptr;
  Seen seen;
};

TEST_F(IoTargetContract, CancelSentRequestCancelsAPendingReadAndAnswersWhetherItWasSent) {
  EXPECT_FALSE(WdfRequestCancelSentRequest(request));  // not sent yet
  ASSERT_TRUE(WdfRequestSend(request, target, WDF_NO_SEND_OPTIONS));
  m.RunFor(Milliseconds(20));
  ASSERT_EQ(seen.calls, 0);
  EXPECT_TRUE(WdfRequestCancelSentRequest(request));
  m.RunUntilIdle();
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.status, STATUS_CANCELLED);
  EXPECT_EQ(BusStatus(), STATUS_CANCELLED);
  EXPECT_FALSE(WdfRequestCancelSentRequest(request));  // completed
  WdfObjectDelete(request);
}

// The stop runs on its own context so that a stop that never returns fails the checks instead of
// hanging the test.
TEST_F(IoTargetContract, StopWithCancelSentIoCancelsAPlainSentReadBeforeItReturns) {
  ASSERT_TRUE(WdfRequestSend(request, target, WDF_NO_SEND_OPTIONS));
  m.RunFor(Milliseconds(20));
  ASSERT_EQ(seen.calls, 0);
  bool returned = false;
  int calls_at_return = -1;
  m.Spawn("stopper", [&] {
    WdfIoTargetStop(target, WdfIoTargetCancelSentIo);
    returned = true;
    calls_at_return = seen.calls;
  });
  m.RunFor(Milliseconds(20));
  EXPECT_TRUE(returned);
  EXPECT_EQ(calls_at_return, 1);
  EXPECT_EQ(seen.status, STATUS_CANCELLED);
  EXPECT_EQ(BusStatus(), STATUS_CANCELLED);
  EXPECT_EQ(WdfIoTargetGetState(target), WdfIoTargetStopped);
  if (returned) WdfObjectDelete(request);
}

// A send time-out on the read that nothing answers: the framework cancels the read on the first
// clock tick at or after the time-out and completes it with STATUS_IO_TIMEOUT.
struct TimeOutCase {
  const char* name;
  machine::Ticks into_tick;  // where in a clock tick the read is sent
  bool absolute;             // the time-out as a system time rather than relative
  machine::Ticks after;      // the time-out, after the send
  machine::Ticks completes;  // after the send
};

struct TimedOut {
  int calls = 0;
  NTSTATUS status = STATUS_PENDING;
  machine::Ticks at = 0;
};

void RecordTimeOut(WDFREQUEST, WDFIOTARGET, PWDF_REQUEST_COMPLETION_PARAMS params,
                   WDFCONTEXT context) {
  auto* seen = static_cast<TimedOut*>(context);
  seen->calls++;
  seen->status = params->IoStatus.Status;
  seen->at = machine::Machine::Current()->Now();
}

class SendTimeOut : public IoTargetContract, public ::testing::WithParamInterface<TimeOutCase> {};

TEST_P(SendTimeOut, CancelsTheReadOnTheClockTickAndCompletesItWithIoTimeout) {
  const TimeOutCase& c = GetParam();
  TimedOut seen;
  WdfRequestSetCompletionRoutine(request, RecordTimeOut, &seen);
  const machine::Ticks sent_at = vx::test::RunIntoClockTick(m, c.into_tick);
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  WDF_REQUEST_SEND_OPTIONS options;
  WDF_REQUEST_SEND_OPTIONS_INIT(&options, 0);
  WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&options, c.absolute ? now.QuadPart + c.after : -c.after);
  ASSERT_TRUE(WdfRequestSend(request, target, &options));
  m.RunFor(c.completes - 1);
  EXPECT_EQ(seen.calls, 0);
  m.RunUntilIdle();
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.status, STATUS_IO_TIMEOUT);
  EXPECT_EQ(seen.at - sent_at, c.completes);
  EXPECT_EQ(BusStatus(), STATUS_CANCELLED);
  WdfObjectDelete(request);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SendTimeOut,
    ::testing::Values(TimeOutCase{"RelativeOnATick", 0, false, Milliseconds(20), Milliseconds(20)},
                      TimeOutCase{"RelativeWithinATick", machine::Microseconds(400), false,
                                  Milliseconds(20), machine::Microseconds(20'600)},
                      TimeOutCase{"AbsoluteWithinATick", machine::Microseconds(400), true,
                                  Milliseconds(20), machine::Microseconds(20'600)}),
    [](const ::testing::TestParamInfo<TimeOutCase>& info) { return info.param.name; });

// A completion routine that runs until the test releases it.
struct Held {
  int calls = 0;
  bool finished = false;
};
bool g_released = false;

void HoldCompletion(WDFREQUEST, WDFIOTARGET, PWDF_REQUEST_COMPLETION_PARAMS, WDFCONTEXT context) {
  auto* held = static_cast<Held*>(context);
  held->calls++;
  machine::Machine::Current()->SpinUntil([] { return g_released; }, "held completion routine");
  held->finished = true;
}

class StopWhileACompletionRoutineRuns
    : public IoTargetContract,
      public ::testing::WithParamInterface<WDF_IO_TARGET_SENT_IO_ACTION> {};

// The read is cancelled 20 ms after it was sent; its completion routine starts at once and runs
// until a hardware event 5 ms after the cancel; the stop begins 1 ms after the cancel.
TEST_P(StopWhileACompletionRoutineRuns, WaitsForItToReturnUnlessItLeavesSentIoPending) {
  g_released = false;
  Held held;
  WdfRequestSetCompletionRoutine(request, HoldCompletion, &held);
  ASSERT_TRUE(WdfRequestSend(request, target, WDF_NO_SEND_OPTIONS));
  m.RunFor(Milliseconds(20));
  const machine::Ticks cancelled_at = m.Now();
  m.ScheduleEvent(cancelled_at + Milliseconds(5), [] { g_released = true; });
  ASSERT_TRUE(WdfRequestCancelSentRequest(request));
  m.RunFor(Milliseconds(1));
  ASSERT_EQ(held.calls, 1);
  ASSERT_FALSE(held.finished);
  WdfIoTargetStop(target, GetParam());
  const bool waits = GetParam() != WdfIoTargetLeaveSentIoPending;
  EXPECT_EQ(held.finished, waits);
  EXPECT_EQ(m.Now(), cancelled_at + Milliseconds(waits ? 5 : 1));
  EXPECT_EQ(WdfIoTargetGetState(target), WdfIoTargetStopped);
  m.RunUntilIdle();
  EXPECT_TRUE(held.finished);
  EXPECT_EQ(held.calls, 1);
  WdfObjectDelete(request);
}

INSTANTIATE_TEST_SUITE_P(Actions, StopWhileACompletionRoutineRuns,
                         ::testing::Values(WdfIoTargetCancelSentIo,
                                           WdfIoTargetWaitForSentIoToComplete,
                                           WdfIoTargetLeaveSentIoPending),
                         [](const ::testing::TestParamInfo<WDF_IO_TARGET_SENT_IO_ACTION>& info) {
                           switch (info.param) {
                             case WdfIoTargetCancelSentIo:
                               return "CancelSentIo";
                             case WdfIoTargetWaitForSentIoToComplete:
                               return "WaitForSentIoToComplete";
                             default:
                               return "LeaveSentIoPending";
                           }
                         });

}  // namespace
}  // namespace vx::wdf::test
