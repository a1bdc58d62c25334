// Framework requests held to their cancellation contract: marking a request that was cancelled
// before it was marked, with and without the Ex form; the answers of unmarking; the verifier's
// stop for a request marked twice or unmarked while not cancelable.
#include <gtest/gtest.h>

#include "contract_bed.h"
#include "test_support/bugcheck_matchers.h"
#include "wdf/verifier_codes.h"

namespace vx::wdf::contract {
namespace {

// The request is cancelled while the driver owns it and has not marked it: only its IRP's
// cancel flag is set.
WDFREQUEST TakeCancelled(ContractBed& bed, const Sent& sent) {
  bed.machine.RunUntilIdle();
  WDFREQUEST request = bed.Take(sent);
  EXPECT_FALSE(IoCancelIrp(sent.irp));
  return request;
}

// The Ex form calls nothing for a request already cancelled, so a driver may call it under the
// lock its cancel routine takes: it answers STATUS_CANCELLED and the caller completes.
TEST(WdfRequestContract, MarkCancelableExOnACancelledRequestAnswersCancelledAndCallsNothing) {
  machine::Machine m;
  ContractBed bed(m);
  bed.Start();
  Sent& sent = bed.Send();
  WDFREQUEST request = TakeCancelled(bed, sent);
  KIRQL irql;
  KeAcquireSpinLock(&bed.lock, &irql);
  NTSTATUS status = WdfRequestMarkCancelableEx(request, ContractBed::CancelRoutine);
  KeReleaseSpinLock(&bed.lock, irql);
  EXPECT_EQ(status, STATUS_CANCELLED);
  EXPECT_EQ(bed.cancels, 0);
  EXPECT_EQ(sent.completions, 0);
  WdfRequestComplete(request, STATUS_CANCELLED);
  m.RunUntilIdle();
  EXPECT_EQ(bed.cancels, 0);
  EXPECT_EQ(sent.completions, 1);
  EXPECT_EQ(sent.status, STATUS_CANCELLED);
}

bool g_marking = false;        // the test is inside WdfRequestMarkCancelable
bool g_called_inside = false;  // the cancel routine ran while it was

void CancelInsideMark(WDFREQUEST request) {
  g_called_inside = g_marking;
  ContractBed::CancelRoutine(request);
}

// The plain form calls the cancel routine of a request already cancelled before it returns.
TEST(WdfRequestContract, MarkCancelableOnACancelledRequestCallsTheCancelRoutineBeforeReturning) {
  machine::Machine m;
  ContractBed bed(m);
  bed.Start();
  Sent& sent = bed.Send();
  WDFREQUEST request = TakeCancelled(bed, sent);
  g_called_inside = false;
  g_marking = true;
  WdfRequestMarkCancelable(request, CancelInsideMark);
  g_marking = false;
  EXPECT_TRUE(g_called_inside);
  EXPECT_EQ(bed.cancels, 1);
  m.RunUntilIdle();
  EXPECT_EQ(bed.cancels, 1);
  EXPECT_EQ(sent.completions, 1);
  EXPECT_EQ(sent.status, STATUS_CANCELLED);
}

NTSTATUS g_unmark_inside = STATUS_PENDING;  // what unmarking answered inside the cancel routine

void CancelAndUnmark(WDFREQUEST request) {
  Bed().cancels++;
  g_unmark_inside = WdfRequestUnmarkCancelable(request);
}

// Unmarking answers STATUS_SUCCESS while no cancellation came, and STATUS_CANCELLED once the
// cancel routine has been called: from inside the routine and after it returned.
TEST(WdfRequestContract, UnmarkAnswersCancelledOnceTheCancelRoutineWasCalled) {
  machine::Machine m;
  ContractBed bed(m);
  bed.Start();
  Sent& untouched = bed.Send();
  Sent& cancelled = bed.Send();
  m.RunUntilIdle();
  WDFREQUEST request = bed.Take(untouched);
  ASSERT_EQ(WdfRequestMarkCancelableEx(request, CancelAndUnmark), STATUS_SUCCESS);
  EXPECT_EQ(WdfRequestUnmarkCancelable(request), STATUS_SUCCESS);
  WdfRequestComplete(request, STATUS_SUCCESS);

  request = bed.Take(cancelled);
  g_unmark_inside = STATUS_PENDING;
  ASSERT_EQ(WdfRequestMarkCancelableEx(request, CancelAndUnmark), STATUS_SUCCESS);
  EXPECT_TRUE(IoCancelIrp(cancelled.irp));
  EXPECT_EQ(bed.cancels, 1);
  EXPECT_EQ(g_unmark_inside, STATUS_CANCELLED);
  EXPECT_EQ(WdfRequestUnmarkCancelable(request), STATUS_CANCELLED);
  WdfRequestComplete(request, STATUS_CANCELLED);
  m.RunUntilIdle();
  EXPECT_EQ(untouched.status, STATUS_SUCCESS);
  EXPECT_EQ(cancelled.status, STATUS_CANCELLED);
  EXPECT_EQ(bed.cancels, 1);
}

// Marking a request again without unmarking it, or unmarking one that is not cancelable, stops
// the run naming the request; the request is not completed.
TEST(WdfRequestContract, MarkingTwiceOrUnmarkingARequestThatIsNotCancelableStopsTheRun) {
  struct Case {
    const char* name;
    void (*misuse)(WDFREQUEST);
    uint64_t code;
  };
  const Case cases[] = {
      {"marked twice",
       [](WDFREQUEST r) {
         WdfRequestMarkCancelable(r, ContractBed::CancelRoutine);
         WdfRequestMarkCancelable(r, ContractBed::CancelRoutine);
       },
       kWdfRequestAlreadyCancelable},
      {"marked, then marked with the Ex form",
       [](WDFREQUEST r) {
         WdfRequestMarkCancelable(r, ContractBed::CancelRoutine);
         (void)WdfRequestMarkCancelableEx(r, ContractBed::CancelRoutine);
       },
       kWdfRequestAlreadyCancelable},
      {"unmarked, never marked", [](WDFREQUEST r) { (void)WdfRequestUnmarkCancelable(r); },
       kWdfRequestNotCancelable},
      {"unmarked twice",
       [](WDFREQUEST r) {
         WdfRequestMarkCancelable(r, ContractBed::CancelRoutine);
         EXPECT_EQ(WdfRequestUnmarkCancelable(r), STATUS_SUCCESS);
         (void)WdfRequestUnmarkCancelable(r);
       },
       kWdfRequestNotCancelable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine::Machine m;
    ContractBed bed(m);
    bed.Start();
    Sent& sent = bed.Send();
    m.RunUntilIdle();
    WDFREQUEST request = bed.Take(sent);
    auto report = vx::test::ExpectBugCheck([&] { c.misuse(request); });
    EXPECT_EQ(report.code, machine::bugcheck::kWdfViolation);
    EXPECT_EQ(report.args[0], c.code);
    EXPECT_EQ(report.args[1], reinterpret_cast<uint64_t>(request));
    EXPECT_EQ(sent.completions, 0);
    EXPECT_EQ(bed.cancels, 0);
  }
}

}  // namespace
}  // namespace vx::wdf::contract
