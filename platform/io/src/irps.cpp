// I/O request packets: allocation, sending down a stack, completion and cancellation.
#include <new>

#include "io_state.h"

namespace {

// Allocates IRPs, moves them down a device stack, completes them back up and cancels them. An IRP
// and its stack locations share one memory block, and live_irps holds it from allocation until it
// is freed. IofCallDriver steps to a lower location and calls the driver's dispatch routine;
// IofCompleteRequest steps up again, running completion routines on the way and PostCompletion at
// the end. CurrentLocation and CurrentStackLocation must move together, and StackCount + 1 means
// that no driver holds the IRP.
struct IrpBlock {
  IRP irp;
  IO_STACK_LOCATION locations[1];  // followed by StackCount - 1 more
};

vx::machine::Machine& M(const char* routine) { return vx::machine::Machine::Require(routine); }

bool ShouldInvoke(UCHAR control, PIRP irp) {
  NTSTATUS status = irp->IoStatus.Status;
  // Cancellation is tested first, so a routine registered for it runs whatever the final status
  // is.
  if (irp->Cancel && (control & SL_INVOKE_ON_CANCEL)) return true;
  // The status is read afresh at each level, so a completion routine that changes it affects which
  // routines above it run.
  if (NT_SUCCESS(status)) return (control & SL_INVOKE_ON_SUCCESS) != 0;
  return (control & SL_INVOKE_ON_ERROR) != 0;
}

}  // namespace

PIRP IoAllocateIrp(CHAR StackSize, BOOLEAN /*ChargeQuota*/) {
  if (StackSize < 1) return nullptr;
  // IrpBlock already contains one location, so a stack of 3 needs room for 2 more.
  size_t bytes = sizeof(IrpBlock) + (StackSize - 1) * sizeof(IO_STACK_LOCATION);
  // The nothrow form turns an allocation failure into the null return that callers such as
  // BuildIrp test for.
  void* memory = ::operator new(bytes, std::nothrow);
  if (memory == nullptr) return nullptr;
  auto* block = static_cast<IrpBlock*>(memory);
  block->irp = IRP{};
  for (int i = 0; i < StackSize; ++i) block->locations[i] = IO_STACK_LOCATION{};
  PIRP irp = &block->irp;
  vx::io::IoState::Get("IoAllocateIrp").live_irps.insert(irp);
  irp->StackLocations = block->locations;
  irp->StackCount = StackSize;
  IoReuseIrp(irp, STATUS_SUCCESS);
  return irp;
}

namespace vx::io {
// The IRP is the first member of IrpBlock, so its address is also the address that was allocated.
void FreeIrpBlock(PIRP irp) { ::operator delete(reinterpret_cast<IrpBlock*>(irp)); }
}  // namespace vx::io

void IoFreeIrp(PIRP Irp) {
  if (Irp == nullptr) return;
  // Removed from the set before the memory goes, so that ~IoState does not free it a second time.
  vx::io::IoState::Get("IoFreeIrp").live_irps.erase(Irp);
  vx::io::FreeIrpBlock(Irp);
}

void IoReuseIrp(PIRP Irp, NTSTATUS Status) {
  // Puts the IRP above its top location. With 3 locations the number is 4 and the pointer is one
  // past locations[2], so the first IofCallDriver lands on locations[2].
  Irp->CurrentLocation = static_cast<CHAR>(Irp->StackCount + 1);
  Irp->Tail.Overlay.CurrentStackLocation = Irp->StackLocations + Irp->StackCount;
  Irp->IoStatus.Status = Status;
  Irp->IoStatus.Information = 0;
  Irp->Cancel = FALSE;
  Irp->CancelRoutine = nullptr;
  Irp->PendingReturned = FALSE;
  Irp->CompletionCount = 0;
  for (int i = 0; i < Irp->StackCount; ++i) Irp->StackLocations[i] = IO_STACK_LOCATION{};
}

NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  auto& io = vx::io::IoState::Get("IofCallDriver");
  auto& m = io.machine;
  if (m.CurrentIrql() > vx::machine::kDispatchLevel) {
    m.BugCheck(vx::io::kDriverVerifierIoManagerViolation, "IofCallDriver",
               vx::io::kCallDriverAboveDispatch, reinterpret_cast<uintptr_t>(Irp));
  }
  Irp->CurrentLocation--;
  // A stack of 2 allows two calls, taking the number from 3 to 2 and then 1. A third call reaches
  // 0 and stops the run before the pointer moves below the array.
  if (Irp->CurrentLocation <= 0) {
    m.BugCheck(vx::io::kNoMoreIrpStackLocations, "IofCallDriver", reinterpret_cast<uintptr_t>(Irp));
  }
  Irp->Tail.Overlay.CurrentStackLocation--;
  PIO_STACK_LOCATION location = Irp->Tail.Overlay.CurrentStackLocation;
  // Completion and cancellation later read the device from here to pass it to the driver's
  // routines.
  location->DeviceObject = DeviceObject;
  m.SwitchPoint("IofCallDriver");
  vx::io::DeviceRecord* record = io.Find(DeviceObject);
  if (record == nullptr || record->deleted) {
    // Close and cleanup still succeed when the device is gone, so a handle can be closed after
    // removal.
    bool harmless =
        location->MajorFunction == IRP_MJ_CLOSE || location->MajorFunction == IRP_MJ_CLEANUP;
    NTSTATUS status = harmless ? STATUS_SUCCESS : STATUS_NO_SUCH_DEVICE;
    Irp->IoStatus.Status = status;
    Irp->IoStatus.Information = 0;
    IofCompleteRequest(Irp, IO_NO_INCREMENT);
    // Returns the local copy, since completing the IRP may already have freed it.
    return status;
  }
  PDRIVER_DISPATCH dispatch = DeviceObject->DriverObject->MajorFunction[location->MajorFunction];
  return dispatch(DeviceObject, Irp);
}

void IofCompleteRequest(PIRP Irp, CHAR /*PriorityBoost*/) {
  auto& m = M("IofCompleteRequest");
  // True once completion has gone all the way up, and also for an IRP that was never sent.
  if (Irp->CurrentLocation > Irp->StackCount) {
    m.BugCheck(vx::io::kMultipleIrpCompleteRequests, "IofCompleteRequest",
               reinterpret_cast<uintptr_t>(Irp), Irp->CompletionCount);
  }
  if (m.CurrentIrql() > vx::machine::kDispatchLevel) {
    m.BugCheck(vx::machine::bugcheck::kIrqlNotLessOrEqual, "IofCompleteRequest",
               reinterpret_cast<uintptr_t>(Irp), m.CurrentIrql());
  }
  if (Irp->IoStatus.Status == STATUS_PENDING) {
    m.BugCheck(vx::io::kDriverVerifierIoManagerViolation, "IofCompleteRequest",
               vx::io::kCompletedWithPendingStatus, reinterpret_cast<uintptr_t>(Irp));
  }
  // A cancel routine must be taken back with IoSetCancelRoutine before completing, or a later
  // cancel could call it on a finished IRP.
  if (Irp->CancelRoutine != nullptr) {
    m.BugCheck(vx::io::kDriverVerifierIoManagerViolation, "IofCompleteRequest",
               vx::io::kCompletedWithCancelRoutine, reinterpret_cast<uintptr_t>(Irp));
  }
  m.SwitchPoint("IofCompleteRequest");
  for (;;) {
    PIO_STACK_LOCATION location = Irp->Tail.Overlay.CurrentStackLocation;
    // These fields are copied before they are cleared, because the routine is called only after
    // the location has been reset.
    UCHAR control = location->Control;
    PIO_COMPLETION_ROUTINE routine = location->CompletionRoutine;
    PVOID context = location->Context;
    Irp->PendingReturned = (control & SL_PENDING_RETURNED) != 0;
    location->Control = 0;
    location->CompletionRoutine = nullptr;
    location->Context = nullptr;
    Irp->CurrentLocation++;
    Irp->Tail.Overlay.CurrentStackLocation++;
    bool top = Irp->CurrentLocation > Irp->StackCount;
    if (routine != nullptr && ShouldInvoke(control, Irp)) {
      // A routine belongs to the driver that set it, one level above the location holding it. At
      // the top there is no such location, so the device is null.
      PDEVICE_OBJECT device = top ? nullptr : Irp->Tail.Overlay.CurrentStackLocation->DeviceObject;
      // The routine has taken the IRP over and may have freed it, so nothing may touch it here. A
      // later IofCompleteRequest resumes from the current location.
      if (routine(device, Irp, context) == STATUS_MORE_PROCESSING_REQUIRED) return;
    } else if (Irp->PendingReturned && !top) {
      // With no routine run, the pending mark is passed up automatically. A routine that does run
      // has to do this itself when PendingReturned is set.
      IoMarkIrpPending(Irp);
    }
    if (top) break;
  }
  Irp->CompletionCount++;
  // Must stay the last step, because the hook may free the IRP.
  if (Irp->PostCompletion != nullptr) Irp->PostCompletion(Irp, Irp->PostCompletionContext);
}

PDRIVER_CANCEL IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL CancelRoutine) {
  // The previous value tells the caller who owns cancellation: null after a routine had been set
  // means it was already taken.
  PDRIVER_CANCEL previous = Irp->CancelRoutine;
  Irp->CancelRoutine = CancelRoutine;
  return previous;
}

void IoAcquireCancelSpinLock(PKIRQL Irql) {
  KeAcquireSpinLock(&vx::io::IoState::Get("IoAcquireCancelSpinLock").cancel_lock, Irql);
}

void IoReleaseCancelSpinLock(KIRQL Irql) {
  KeReleaseSpinLock(&vx::io::IoState::Get("IoReleaseCancelSpinLock").cancel_lock, Irql);
}

BOOLEAN IoCancelIrp(PIRP Irp) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  // Set before the routine is taken, so a driver that installs its routine and then tests Cancel
  // cannot miss the request.
  Irp->Cancel = TRUE;
  // Clearing the pointer makes sure the routine is called at most once and lets it complete the
  // IRP without failing the check in IofCompleteRequest.
  PDRIVER_CANCEL routine = IoSetCancelRoutine(Irp, nullptr);
  if (routine == nullptr) {
    IoReleaseCancelSpinLock(irql);
    return FALSE;
  }
  Irp->CancelIrql = irql;
  // Called with the cancel spin lock held; the routine has to release it with Irp->CancelIrql. The
  // IRP may be gone when it returns.
  routine(IoGetCurrentIrpStackLocation(Irp)->DeviceObject, Irp);
  return TRUE;
}
