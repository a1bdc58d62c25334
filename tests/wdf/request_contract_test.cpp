// Framework requests held to their cancellation contract: marking a request that was cancelled
// before it was marked, with and without the Ex form.
#include <gtest/gtest.h>

#include "contract_bed.h"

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

}  // namespace
}  // namespace vx::wdf::contract
