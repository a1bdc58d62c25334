// IRPs through a two-level device stack: the pending state reaching the top, and cancellation.
#include <gtest/gtest.h>

#include "io/host.h"
#include "io/io.h"
#include "machine/machine.h"

namespace vx::io {
namespace {

// How the upper device passes an IRP down.
enum class PassDown { kSkip, kCopy, kCopyWithRoutine };

// Shared between a test and the two drivers' routines. The test sets pass and lower_pends before
// it sends an IRP, Build fills in the device objects, and the routines record in the other fields
// what they saw.
struct Stack {
  PassDown pass = PassDown::kSkip;
  bool lower_pends = true;
  PIRP held = nullptr;  // the IRP the lower device keeps
  int routine_calls = 0;
  BOOLEAN routine_saw_pending = FALSE;
  int cancel_calls = 0;
  BOOLEAN cancel_saw_cancel = FALSE;
  PDEVICE_OBJECT lower = nullptr;
  PDEVICE_OBJECT upper = nullptr;
};
// The dispatch, completion and cancel routines have no parameter through which these tests hand
// them the Stack, so they reach it here. Build sets the pointer to a local of the running test, so
// it must be called before an IRP is sent.
Stack* g_stack = nullptr;

void LowerCancel(PDEVICE_OBJECT, PIRP irp) {
  // A cancel routine is entered with the cancel spin lock held. It must be released, back to the
  // IRQL saved in the IRP, before the request is completed.
  IoReleaseCancelSpinLock(irp->CancelIrql);
  g_stack->cancel_calls++;
  // The flag is read and held is cleared before completion, because the lower device no longer
  // owns the IRP once IoCompleteRequest is called.
  g_stack->cancel_saw_cancel = irp->Cancel;
  g_stack->held = nullptr;
  irp->IoStatus.Status = STATUS_CANCELLED;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

NTSTATUS LowerDispatch(PDEVICE_OBJECT, PIRP irp) {
  if (!g_stack->lower_pends) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
  }
  // Marking the IRP and returning STATUS_PENDING belong together: one without the other would give
  // the caller and the completion path different stories.
  IoMarkIrpPending(irp);
  IoSetCancelRoutine(irp, LowerCancel);
  g_stack->held = irp;
  return STATUS_PENDING;
}

NTSTATUS UpperRoutine(PDEVICE_OBJECT, PIRP irp, PVOID) {
  g_stack->routine_calls++;
  g_stack->routine_saw_pending = irp->PendingReturned;
  // Once a completion routine is set, the pending mark is not carried up automatically. Without
  // this line the top would see PendingReturned as FALSE although SendIrp had answered
  // STATUS_PENDING.
  if (irp->PendingReturned) IoMarkIrpPending(irp);
  return STATUS_SUCCESS;  // continue the completion
}

NTSTATUS UpperDispatch(PDEVICE_OBJECT, PIRP irp) {
  switch (g_stack->pass) {
    case PassDown::kSkip:
      // The lower device then works in the upper one's own stack location, so its pending mark
      // lands there directly.
      IoSkipCurrentIrpStackLocation(irp);
      break;
    case PassDown::kCopy:
      IoCopyCurrentIrpStackLocationToNext(irp);
      break;
    case PassDown::kCopyWithRoutine:
      IoCopyCurrentIrpStackLocationToNext(irp);
      // Must follow the copy, which resets the control flags of the next location. The three TRUE
      // values ask for the routine on success, error and cancel.
      IoSetCompletionRoutine(irp, UpperRoutine, nullptr, TRUE, TRUE, TRUE);
      break;
  }
  return IoCallDriver(g_stack->lower, irp);
}

// A bus device and a function device attached on top of it.
void Build(Stack& s) {
  g_stack = &s;
  PDRIVER_OBJECT bus = CreateDriverObject(u"\\Driver\\StackBus");
  PDRIVER_OBJECT function = CreateDriverObject(u"\\Driver\\StackFunction");
  bus->MajorFunction[IRP_MJ_READ] = LowerDispatch;
  function->MajorFunction[IRP_MJ_READ] = UpperDispatch;
  // A failed ASSERT in this helper leaves Build but not the test that called it.
  ASSERT_EQ(IoCreateDevice(bus, 0, nullptr, FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &s.lower),
            STATUS_SUCCESS);
  ASSERT_EQ(IoCreateDevice(function, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &s.upper),
            STATUS_SUCCESS);
  // The attach returns the device that was on top before, here the bus device itself.
  ASSERT_EQ(IoAttachDeviceToDeviceStack(s.upper, s.lower), s.lower);
}

TEST(IrpStack, APendingLowerDeviceShowsAsPendingReturnedAtTheTopHoweverTheUpperPassesItDown) {
  struct Case {
    const char* name;
    PassDown pass;
    bool lower_pends;
  };
  const Case cases[] = {
      {"skip, pending", PassDown::kSkip, true},
      {"copy, pending", PassDown::kCopy, true},
      {"copy with routine, pending", PassDown::kCopyWithRoutine, true},
      {"copy, completed at once", PassDown::kCopy, false},
      {"copy with routine, completed at once", PassDown::kCopyWithRoutine, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine::Machine m;
    Stack s;
    s.pass = c.pass;
    s.lower_pends = c.lower_pends;
    Build(s);
    PIRP irp = BuildIrp(s.upper, IRP_MJ_READ, 0);
    int done_calls = 0;
    // Neither TRUE nor FALSE, so the later comparison holds only if the completion callback ran
    // and wrote it.
    BOOLEAN top_pending = 2;
    NTSTATUS answer = SendIrp(s.upper, irp, [&](PIRP done) {
      done_calls++;
      top_pending = done->PendingReturned;
    });
    EXPECT_EQ(answer, c.lower_pends ? STATUS_PENDING : STATUS_SUCCESS);
    if (c.lower_pends) {
      EXPECT_EQ(done_calls, 0);
      ASSERT_EQ(s.held, irp);
      // Taking the cancel routine out must come before completion. Getting LowerCancel back shows
      // that no cancel has claimed the IRP, so the test may complete it in the lower device's
      // place.
      ASSERT_EQ(IoSetCancelRoutine(irp, nullptr), &LowerCancel);
      irp->IoStatus.Status = STATUS_SUCCESS;
      IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
    EXPECT_EQ(done_calls, 1);
    EXPECT_EQ(top_pending, c.lower_pends ? TRUE : FALSE);
    if (c.pass == PassDown::kCopyWithRoutine) {
      EXPECT_EQ(s.routine_calls, 1);
      EXPECT_EQ(s.routine_saw_pending, c.lower_pends ? TRUE : FALSE);
    }
    EXPECT_EQ(irp->IoStatus.Status, STATUS_SUCCESS);
    // The callback does not free the IRP, so its status can still be read after completion and the
    // test frees it here.
    IoFreeIrp(irp);
  }
}

TEST(IrpStack, CancelSetsTheCancelFlagWhetherOrNotARoutineIsThere) {
  machine::Machine m;
  Stack s;
  s.pass = PassDown::kCopyWithRoutine;
  Build(s);

  // No cancel routine: nothing to call, but the packet is marked for its dispatcher to see.
  PIRP idle = BuildIrp(s.upper, IRP_MJ_READ, 0);
  EXPECT_FALSE(IoCancelIrp(idle));
  EXPECT_TRUE(idle->Cancel);
  IoFreeIrp(idle);

  // A pending IRP: the lower device's routine runs once and sees the flag.
  PIRP irp = BuildIrp(s.upper, IRP_MJ_READ, 0);
  NTSTATUS final_status = STATUS_PENDING;
  ASSERT_EQ(SendIrp(s.upper, irp, [&](PIRP done) { final_status = done->IoStatus.Status; }),
            STATUS_PENDING);
  // The whole chain runs inside this call: LowerCancel completes the IRP, UpperRoutine passes the
  // completion on, and the callback stores the final status. No run of the machine is needed in
  // between.
  EXPECT_TRUE(IoCancelIrp(irp));
  EXPECT_EQ(s.cancel_calls, 1);
  EXPECT_TRUE(s.cancel_saw_cancel);
  EXPECT_EQ(final_status, STATUS_CANCELLED);
  EXPECT_EQ(s.routine_calls, 1);   // invoked on cancel
  EXPECT_FALSE(IoCancelIrp(irp));  // its routine is gone
  EXPECT_EQ(s.cancel_calls, 1);
  IoFreeIrp(irp);
}

}  // namespace
}  // namespace vx::io
