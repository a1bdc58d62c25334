// Cancelling what was sent to an I/O target: WdfRequestCancelSentRequest and WdfIoTargetStop
// with WdfIoTargetCancelSentIo on a plain read of a pipe (no continuous reader), with no data on
// the line so that only the cancellation can end it.
#include <gtest/gtest.h>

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
