// The framework through the test driver: naming, buffers, queues, cancellation, pre-processing,
// and the verifier's rules.
#include <gtest/gtest.h>

#include "io/host.h"
#include "kernel/object_namespace.h"
#include "test_driver.h"
#include "test_support/bugcheck_matchers.h"
#include "wdf/verifier_codes.h"

namespace vx::wdf::test {
namespace {

using machine::Machine;

// Another driver owns WdfTest0 before AddDevice runs, so the test driver has to settle on number
// 1. Looking up both names afterwards shows that the new device got its own name and the first
// owner kept the old one.
TEST(WdfDevice, NameCollisionRetriesWithTheNextNumberAndKeepsTheInitUsable) {
  Machine m;
  TestBed bed(m);
  PDEVICE_OBJECT squatter;
  UNICODE_STRING taken = RTL_CONSTANT_STRING(u"\\Device\\WdfTest0");
  ASSERT_EQ(IoCreateDevice(io::CreateDriverObject(u"\\Driver\\Other"), 0, &taken,
                           FILE_DEVICE_UNKNOWN, 0, FALSE, &squatter),
            STATUS_SUCCESS);
  ASSERT_EQ(bed.AddDevice(), STATUS_SUCCESS);
  EXPECT_EQ(bed.context()->number, 1u);
  auto& names = m.Component<kernel::ObjectNamespace>();
  EXPECT_EQ(names.Lookup(u"\\Device\\WdfTest1"), bed.top());
  EXPECT_EQ(names.Lookup(u"\\Device\\WdfTest0"), squatter);
}

TEST(WdfRequests, ShortBuffersAndZeroLengthReads) {
  Machine m;
  TestBed bed(m);
  ASSERT_EQ(bed.AddDevice(), STATUS_SUCCESS);
  // The odd start value proves that a failed request really reports 0 bytes. Lengths 3 and 4 sit
  // on either side of the limit, and 0 covers the missing buffer.
  ULONG_PTR info = 99;
  EXPECT_EQ(bed.Ioctl(kIoctlNeedsFour, 0, 3, &info), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(info, 0u);
  EXPECT_EQ(bed.Ioctl(kIoctlNeedsFour, 0, 0, &info), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(bed.Ioctl(kIoctlNeedsFour, 0, 4, &info), STATUS_SUCCESS);
  EXPECT_EQ(info, 4u);
  // A zero-length read succeeds without reaching the driver; the pre-processing routine still
  // sees it and passes it on.
  EXPECT_EQ(bed.Read(0, &info), STATUS_SUCCESS);
  EXPECT_EQ(info, 0u);
  EXPECT_EQ(bed.context()->reads_seen, 0u);
  EXPECT_EQ(bed.Read(5, &info), STATUS_SUCCESS);
  EXPECT_EQ(info, 5u);
  // The count is 1 after two reads, so it does work and the zero-length read was the one left out.
  EXPECT_EQ(bed.context()->reads_seen, 1u);
}

TEST(WdfDevice, PreprocessRoutineCompletesItsIrpsItself) {
  Machine m;
  TestBed bed(m);
  ASSERT_EQ(bed.AddDevice(), STATUS_SUCCESS);
  EXPECT_EQ(bed.Flush(), STATUS_SUCCESS);
  EXPECT_EQ(bed.Flush(), STATUS_SUCCESS);
  // Both flushes must finish and be counted, so the first one cannot have left the device stuck.
  EXPECT_EQ(bed.context()->flushes_seen, 2u);
}

TEST(WdfQueues, ParkedRequestIsCancelledThroughTheCanceledOnQueueCallback) {
  Machine m;
  TestBed bed(m);
  ASSERT_EQ(bed.AddDevice(), STATUS_SUCCESS);
  int completions = 0;
  NTSTATUS status = STATUS_PENDING;
  PIRP irp = bed.StartIoctl(kIoctlPark, &completions, &status);
  // The driver needs to run before the request sits in the manual queue; only then do the state
  // checks and the cancel exercise the parked case.
  m.RunUntilIdle();
  ULONG queued = 0;
  WDF_IO_QUEUE_STATE state = WdfIoQueueGetState(bed.context()->manual, &queued, nullptr);
  EXPECT_EQ(queued, 1u);
  EXPECT_FALSE(state & WdfIoQueueNoRequests);
  EXPECT_EQ(completions, 0);
  EXPECT_TRUE(IoCancelIrp(irp));
  m.RunUntilIdle();
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(status, STATUS_CANCELLED);
  state = WdfIoQueueGetState(bed.context()->manual, nullptr, nullptr);
  // The first bit says that nothing waits in the queue, the second that the driver holds nothing
  // from it. Both are needed to show that the cancelled request is entirely gone.
  EXPECT_TRUE((state & WdfIoQueueNoRequests) && (state & WdfIoQueueDriverNoRequests));
  IoFreeIrp(irp);
}

TEST(WdfQueues, PurgeCancelsQueuedRequestsAndStopsAccepting) {
  Machine m;
  TestBed bed(m);
  ASSERT_EQ(bed.AddDevice(), STATUS_SUCCESS);
  int completions = 0;
  NTSTATUS status = STATUS_PENDING;
  // Both requests share one counter and one status, so 2 means that both ended, and the status is
  // that of the last to end.
  PIRP a = bed.StartIoctl(kIoctlPark, &completions, &status);
  PIRP b = bed.StartIoctl(kIoctlPark, &completions, &status);
  m.RunUntilIdle();
  WdfIoQueuePurge(bed.context()->manual, nullptr, nullptr);
  // The purge is given no completion callback and does not wait, so the machine has to run before
  // the cancellations can be checked.
  m.RunUntilIdle();
  EXPECT_EQ(completions, 2);
  EXPECT_EQ(status, STATUS_CANCELLED);
  // No longer accepting: the forward fails and the driver completes with that status.
  int later = 0;
  NTSTATUS later_status = STATUS_PENDING;
  PIRP c = bed.StartIoctl(kIoctlPark, &later, &later_status);
  m.RunUntilIdle();
  EXPECT_EQ(later, 1);
  EXPECT_EQ(later_status, STATUS_WDF_BUSY);
  for (PIRP irp : {a, b, c}) IoFreeIrp(irp);
}

TEST(WdfRequests, CancelledCurrentRequestRunsItsCancelRoutineAndUnmarkReportsIt) {
  Machine m;
  TestBed bed(m);
  ASSERT_EQ(bed.AddDevice(), STATUS_SUCCESS);
  int completions = 0;
  NTSTATUS status = STATUS_PENDING;
  // Input byte 0: no data will come; only the timer or a cancel ends the request.
  PIRP irp = bed.StartIoctl(kIoctlCurrent, &completions, &status, 0);
  // Long enough for the driver to take the request, yet well short of the 10 ms total timer.
  // RunUntilIdle here would let that timer expire, and the request would end with STATUS_TIMEOUT
  // before the cancel.
  m.RunFor(machine::Milliseconds(1));
  EXPECT_TRUE(IoCancelIrp(irp));
  m.RunUntilIdle();
  // One completion after running to idle also shows that the timer did not complete the request a
  // second time.
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(status, STATUS_CANCELLED);
  EXPECT_EQ(bed.context()->cancels_seen, 1u);
  IoFreeIrp(irp);
}

TEST(WdfRequests, TotalTimerCompletesAnUnansweredRequestAtItsDueTime) {
  Machine m;
  TestBed bed(m);
  ASSERT_EQ(bed.AddDevice(), STATUS_SUCCESS);
  int completions = 0;
  NTSTATUS status = STATUS_PENDING;
  machine::Ticks start = m.Now();
  machine::Ticks done_at = 0;
  PIRP irp = io::BuildIrp(bed.top(), IRP_MJ_DEVICE_CONTROL, 0);
  // The IRP points straight at this local array, so the array must live until the request has
  // finished.
  uint8_t input[1] = {0};
  irp->AssociatedIrp.SystemBuffer = input;
  auto& p = IoGetNextIrpStackLocation(irp)->Parameters.DeviceIoControl;
  p.IoControlCode = kIoctlCurrent;
  p.InputBufferLength = 1;
  io::SendIrp(bed.top(), irp, [&](PIRP done) {
    ++completions;
    status = done->IoStatus.Status;
    // Taken inside the completion, since the clock may have moved further by the time RunUntilIdle
    // returns.
    done_at = m.Now();
  });
  m.RunUntilIdle();
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(status, STATUS_TIMEOUT);
  // Time is virtual, so the due time can be checked exactly, with no tolerance.
  EXPECT_EQ(done_at - start, machine::Milliseconds(10));
  IoFreeIrp(irp);
}

TEST(WdfVerifier, CompletingACancelableRequestIsCaught) {
  Machine m;
  TestBed bed(m, {.complete_while_cancelable = true});
  ASSERT_EQ(bed.AddDevice(), STATUS_SUCCESS);
  auto report = vx::test::ExpectBugCheck([&] {
    int completions = 0;
    NTSTATUS status;
    bed.StartIoctl(kIoctlCurrent, &completions, &status);
    m.RunUntilIdle();
  });
  EXPECT_EQ(report.code, machine::bugcheck::kWdfViolation);
  // The bugcheck code says only that some framework rule was broken; the first argument tells
  // which one.
  EXPECT_EQ(report.args[0], kWdfCompletedWhileCancelable);
}

TEST(WdfVerifier, UsingARequestAfterCompletionIsCaught) {
  Machine m;
  TestBed bed(m);
  ASSERT_EQ(bed.AddDevice(), STATUS_SUCCESS);
  auto report = vx::test::ExpectBugCheck([&] {
    // The request of a finished read: its handle is stale.
    WDFREQUEST stale = nullptr;
    WDFQUEUE queue = WdfDeviceGetDefaultQueue(bed.device());
    (void)queue;
    int completions = 0;
    NTSTATUS status;
    PIRP irp = bed.StartIoctl(kIoctlPark, &completions, &status);
    m.RunUntilIdle();
    // Retrieving hands the parked request to the caller, which makes the first completion legal.
    // The handle is stale from then on, and the second completion is the violation under test.
    ASSERT_EQ(WdfIoQueueRetrieveNextRequest(bed.context()->manual, &stale), STATUS_SUCCESS);
    WdfRequestComplete(stale, STATUS_SUCCESS);
    m.RunUntilIdle();
    EXPECT_EQ(completions, 1);
    (void)irp;
    WdfRequestComplete(stale, STATUS_SUCCESS);
  });
  EXPECT_EQ(report.code, machine::bugcheck::kWdfViolation);
  EXPECT_EQ(report.args[0], kWdfRequestCompletedTwice);
}

TEST(WdfVerifier, RequestKeptByTheDriverAtRemovalIsCaught) {
  Machine m;
  TestBed bed(m, {.keep_on_stop = true});
  ASSERT_EQ(bed.AddDevice(), STATUS_SUCCESS);
  auto report = vx::test::ExpectBugCheck([&] {
    int completions = 0;
    NTSTATUS status;
    PIRP irp = bed.StartIoctl(kIoctlPark, &completions, &status);
    m.RunUntilIdle();
    WDFREQUEST kept;
    // Once retrieved, the request is no longer in the queue, so the removal cannot cancel it there
    // as it does for the parked request in the orderly removal test.
    ASSERT_EQ(WdfIoQueueRetrieveNextRequest(bed.context()->manual, &kept), STATUS_SUCCESS);
    (void)irp;
    io::SendPnp(bed.pdo(), IRP_MN_REMOVE_DEVICE);
  });
  EXPECT_EQ(report.code, machine::bugcheck::kWdfViolation);
  EXPECT_EQ(report.args[0], kWdfRequestOwnedAtRemove);
}

TEST(WdfVerifier, TimerOfADeletedDeviceFiringIsCaught) {
  Machine m;
  TestBed bed(m, {.leave_timer_armed = true});
  ASSERT_EQ(bed.AddDevice(), STATUS_SUCCESS);
  auto report = vx::test::ExpectBugCheck([&] {
    ASSERT_EQ(bed.Read(1), STATUS_SUCCESS);  // arms the timer for one second
    // The removal itself succeeds with the timer still armed. The violation comes only when the
    // clock passes the one-second due time, which the two-second run covers.
    EXPECT_EQ(io::SendPnp(bed.pdo(), IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
    m.RunFor(machine::Seconds(2));
  });
  EXPECT_EQ(report.code, machine::bugcheck::kWdfViolation);
  EXPECT_EQ(report.args[0], kWdfTimerOfDeletedDevice);
}

TEST(WdfDevice, OrderlyRemovalDeletesTheDeviceAndItsName) {
  Machine m;
  TestBed bed(m);
  ASSERT_EQ(bed.AddDevice(), STATUS_SUCCESS);
  auto& names = m.Component<kernel::ObjectNamespace>();
  // Without this check, the later test that the name is gone would also pass if it had never been
  // there.
  ASSERT_TRUE(names.Exists(u"\\Device\\WdfTest0"));
  int completions = 0;
  NTSTATUS status = STATUS_PENDING;
  PIRP parked = bed.StartIoctl(kIoctlPark, &completions, &status);
  m.RunUntilIdle();
  // The query comes before the removal, as in an orderly Plug and Play removal. The parked request
  // is still in its queue, so it is cancelled and not reported as held by the driver.
  EXPECT_EQ(io::SendPnp(bed.pdo(), IRP_MN_QUERY_REMOVE_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(io::SendPnp(bed.pdo(), IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(status, STATUS_CANCELLED);
  EXPECT_FALSE(names.Exists(u"\\Device\\WdfTest0"));
  // Nothing may remain attached above the bus device once the framework device is gone.
  EXPECT_EQ(bed.pdo()->AttachedDevice, nullptr);
  IoFreeIrp(parked);
}

}  // namespace
}  // namespace vx::wdf::test
