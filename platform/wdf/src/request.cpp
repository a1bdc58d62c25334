// Framework requests: parameters, buffers, cancellation, completion, forwarding, sending.
#include <algorithm>
#include <cstring>

#include "model.h"

namespace vx::wdf {
namespace {

// Carries out the WDFREQUEST calls: a handle is resolved to its Request, with the caller's name
// passed along for violation reports, and the call then reads or changes that object. The flags
// driver_owned, in_queue and cancelable decide what the driver may do with a request at that
// moment. Cancellation is settled by exchanging the cancel routine slot of the IRP: whoever takes
// DriverCancel out of it decides whether the driver's routine runs. Forwarding and requeueing
// release a request from its queue before a queue accepts it, while sending goes through an I/O
// target.
Request* R(WDFREQUEST handle, const char* call) {
  return Framework::Get(call).As<Request>(handle, Kind::kRequest, call);
}

WDFREQUEST H(Request* r) { return reinterpret_cast<WDFREQUEST>(r->handle); }

// Calls the driver's cancel routine of a request whose IRP cancel routine the framework took.
void CallCancelRoutine(Request* r) {
  // Both flags change before the call because the routine may itself complete or unmark the
  // request. cancel_called lets a later WdfRequestUnmarkCancelable answer STATUS_CANCELLED instead
  // of reporting a violation.
  r->cancelable = false;
  r->cancel_called = true;
  r->cancel_routine(H(r));
}

// The IRP cancel routine of a request the driver marked cancelable.
void DriverCancel(PDEVICE_OBJECT, PIRP irp) {
  // An IRP cancel routine is entered with the cancel spin lock held. It is released first, back to
  // the IRQL saved in the IRP, so that the driver's routine does not run under it.
  IoReleaseCancelSpinLock(irp->CancelIrql);
  auto* r = static_cast<Request*>(irp->Tail.Overlay.DriverContext[0]);
  // DriverContext[0] must hold the Request while DriverCancel is installed. Without one, or when
  // the request is no longer cancelable, the cancellation ends here.
  if (r == nullptr || !r->cancelable) return;
  CallCancelRoutine(r);
}

// Makes a request the driver owns cancelable; marking it again before unmarking it stops the
// run. False when it had been cancelled before: it is then left not cancelable and nothing is
// called.
bool MarkCancelable(WDFREQUEST handle, PFN_WDF_REQUEST_CANCEL routine, const char* call) {
  Framework& fx = Framework::Get(call);
  Request* r = R(handle, call);
  if (routine == nullptr) fx.Violation(call, kWdfBadParameter, handle);
  if (!r->driver_owned || r->in_queue) fx.Violation(call, kWdfRequestNotOwned, handle);
  if (r->cancelable) fx.Violation(call, kWdfRequestAlreadyCancelable, handle);
  fx.machine.SwitchPoint(call);
  // All three fields are set before DriverCancel is installed: from then on a cancellation can run
  // it, and it reads cancelable and calls cancel_routine.
  r->cancel_routine = routine;
  r->cancel_called = false;
  r->cancelable = true;
  IoSetCancelRoutine(r->irp, DriverCancel);
  // Closes the race with a cancellation that set Cancel before the routine was installed. Getting
  // a routine back means nobody took it and nobody will call it, so the caller is told. Getting
  // null means a cancellation has taken it and DriverCancel deals with the request, so the marking
  // counts as done and the result is true.
  if (r->irp->Cancel && IoSetCancelRoutine(r->irp, nullptr) != nullptr) {
    r->cancelable = false;
    return false;
  }
  return true;
}

// Finds the address and length of one side of the request from its type and, for device controls,
// the transfer method. With no IRP, or for a side the type lacks, the results stay null and 0,
// which Retrieve turns into a failure.
void Buffers(Request* r, bool input, PVOID* buffer, size_t* length) {
  *buffer = nullptr;
  *length = 0;
  PIRP irp = r->irp;
  if (irp == nullptr) return;
  const auto& p = r->params;
  switch (p.Type) {
    case WdfRequestTypeRead:
      // A read has only an output side and a write only an input side. The system buffer is
      // preferred, and the user buffer serves when there is none.
      if (input) return;
      *length = p.Parameters.Read.Length;
      *buffer = irp->AssociatedIrp.SystemBuffer != nullptr ? irp->AssociatedIrp.SystemBuffer
                                                           : irp->UserBuffer;
      return;
    case WdfRequestTypeWrite:
      if (!input) return;
      *length = p.Parameters.Write.Length;
      *buffer = irp->AssociatedIrp.SystemBuffer != nullptr ? irp->AssociatedIrp.SystemBuffer
                                                           : irp->UserBuffer;
      return;
    case WdfRequestTypeDeviceControl:
    case WdfRequestTypeDeviceControlInternal: {
      // The method is held in the control code and decides which pointer is valid. With
      // METHOD_BUFFERED both sides give the same SystemBuffer, so output written before the input
      // has been read overwrites it. With the direct methods input is in SystemBuffer and output
      // in UserBuffer. With METHOD_NEITHER input is Type3InputBuffer. Output falls back to
      // SystemBuffer when UserBuffer is null.
      ULONG method = METHOD_FROM_CTL_CODE(p.Parameters.DeviceIoControl.IoControlCode);
      if (input) {
        *length = p.Parameters.DeviceIoControl.InputBufferLength;
        *buffer = method == METHOD_NEITHER ? p.Parameters.DeviceIoControl.Type3InputBuffer
                                           : irp->AssociatedIrp.SystemBuffer;
      } else {
        *length = p.Parameters.DeviceIoControl.OutputBufferLength;
        *buffer = method == METHOD_BUFFERED || irp->UserBuffer == nullptr
                      ? irp->AssociatedIrp.SystemBuffer
                      : irp->UserBuffer;
      }
      return;
    }
    default:
      *length = 0;
      *buffer = irp->AssociatedIrp.SystemBuffer;
      return;
  }
}

// Common path of the buffer and memory calls: checks the type, then the direction, and only then
// looks at the buffer. The results are written on success alone; before that they are null and 0.
NTSTATUS Retrieve(WDFREQUEST Request, bool input, size_t minimum, PVOID* Buffer, size_t* Length,
                  const char* call) {
  auto* r = R(Request, call);
  // Cleared before the first failure return, so a caller that ignores the status does not go on
  // with an old pointer or length.
  if (Buffer != nullptr) *Buffer = nullptr;
  if (Length != nullptr) *Length = 0;
  if (Buffer == nullptr) return STATUS_INVALID_PARAMETER;
  if (r->params.Type != WdfRequestTypeRead && r->params.Type != WdfRequestTypeWrite &&
      r->params.Type != WdfRequestTypeDeviceControl &&
      r->params.Type != WdfRequestTypeDeviceControlInternal) {
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  // Asking a read for input or a write for output is a wrong request, answered differently from a
  // buffer that is merely too short.
  if ((input && r->params.Type == WdfRequestTypeRead) ||
      (!input && r->params.Type == WdfRequestTypeWrite)) {
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  PVOID buffer;
  size_t length;
  Buffers(r, input, &buffer, &length);
  // An empty buffer fails even when the minimum is 0. With a minimum of 16, a length of 8 fails
  // and a length of 16 passes.
  if (buffer == nullptr || length == 0 || length < minimum) return STATUS_BUFFER_TOO_SMALL;
  *Buffer = buffer;
  // The whole length is reported, not the minimum asked for: a minimum of 16 on a buffer of 64
  // gives 64.
  if (Length != nullptr) *Length = length;
  return STATUS_SUCCESS;
}

}  // namespace

// Cancels a request the driver still holds without going through IRP cancellation. Taking the
// routine out of the IRP first ensures that either this call or DriverCancel runs the driver's
// routine, but not both.
void CancelDriverOwned(Request* r) {
  if (!r->cancelable || r->completed) return;
  if (IoSetCancelRoutine(r->irp, nullptr) == nullptr) return;  // an IRP cancellation has it
  CallCancelRoutine(r);
}

void Request::Dispose() {
  Framework& fx = Framework::Get("request delete");
  // The timer entry is a member of the request, so it must not stay armed once the request goes
  // away.
  fx.machine.DisarmTimer(timeout);
}

}  // namespace vx::wdf

using vx::wdf::Framework;

void WdfRequestGetParameters(WDFREQUEST Request, PWDF_REQUEST_PARAMETERS Parameters) {
  auto* r = vx::wdf::R(Request, "WdfRequestGetParameters");
  // A null Parameters is ignored, but the handle has been checked by then.
  if (Parameters != nullptr) *Parameters = r->params;
}

NTSTATUS WdfRequestRetrieveInputBuffer(WDFREQUEST Request, size_t MinimumRequiredLength,
                                       PVOID* Buffer, size_t* Length) {
  return vx::wdf::Retrieve(Request, true, MinimumRequiredLength, Buffer, Length,
                           "WdfRequestRetrieveInputBuffer");
}

NTSTATUS WdfRequestRetrieveOutputBuffer(WDFREQUEST Request, size_t MinimumRequiredLength,
                                        PVOID* Buffer, size_t* Length) {
  return vx::wdf::Retrieve(Request, false, MinimumRequiredLength, Buffer, Length,
                           "WdfRequestRetrieveOutputBuffer");
}

namespace {
// Wraps the request's buffer in a memory object, made on the first call and kept in the request
// for that direction. Later calls return the same handle, so the driver may ask repeatedly without
// creating more objects.
NTSTATUS RetrieveMemory(WDFREQUEST Request, bool input, WDFMEMORY* Memory, const char* call) {
  if (Memory == nullptr) return STATUS_INVALID_PARAMETER;
  *Memory = nullptr;
  PVOID buffer;
  size_t length;
  // The minimum of 0 demands no particular size, yet an empty buffer still fails in Retrieve, so
  // no memory object is made over nothing.
  NTSTATUS status = vx::wdf::Retrieve(Request, input, 0, &buffer, &length, call);
  if (!NT_SUCCESS(status)) return status;
  auto* r = vx::wdf::R(Request, call);
  // A reference, so that the create call below stores the new handle straight into the request.
  WDFMEMORY& cached = input ? r->input_memory : r->output_memory;
  if (cached == nullptr) {
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    // The request is the parent, so the memory object is deleted with it and does not outlast the
    // buffer's owner.
    attributes.ParentObject = Request;
    status = WdfMemoryCreatePreallocated(&attributes, buffer, length, &cached);
    if (!NT_SUCCESS(status)) return status;
  }
  *Memory = cached;
  return STATUS_SUCCESS;
}
}  // namespace

NTSTATUS WdfRequestRetrieveInputMemory(WDFREQUEST Request, WDFMEMORY* Memory) {
  return RetrieveMemory(Request, true, Memory, "WdfRequestRetrieveInputMemory");
}

NTSTATUS WdfRequestRetrieveOutputMemory(WDFREQUEST Request, WDFMEMORY* Memory) {
  return RetrieveMemory(Request, false, Memory, "WdfRequestRetrieveOutputMemory");
}

void WdfRequestMarkCancelable(WDFREQUEST Request, PFN_WDF_REQUEST_CANCEL EvtRequestCancel) {
  if (!vx::wdf::MarkCancelable(Request, EvtRequestCancel, "WdfRequestMarkCancelable")) {
    // Cancelled before it was marked: the routine runs before this returns.
    vx::wdf::CallCancelRoutine(vx::wdf::R(Request, "WdfRequestMarkCancelable"));
  }
}

NTSTATUS WdfRequestMarkCancelableEx(WDFREQUEST Request, PFN_WDF_REQUEST_CANCEL EvtRequestCancel) {
  // Cancelled before it was marked: nothing is called (the caller may hold the lock its cancel
  // routine takes); the caller completes the request.
  return vx::wdf::MarkCancelable(Request, EvtRequestCancel, "WdfRequestMarkCancelableEx")
             ? STATUS_SUCCESS
             : STATUS_CANCELLED;
}

// Takes the request back from cancellation. On STATUS_SUCCESS the cancel routine will not run and
// the driver may complete the request; on STATUS_CANCELLED the cancel routine has it or is about
// to get it.
NTSTATUS WdfRequestUnmarkCancelable(WDFREQUEST Request) {
  auto& fx = Framework::Get("WdfRequestUnmarkCancelable");
  auto* r = vx::wdf::R(Request, "WdfRequestUnmarkCancelable");
  if (!r->driver_owned || r->in_queue) {
    fx.Violation("WdfRequestUnmarkCancelable", vx::wdf::kWdfRequestNotOwned, Request);
  }
  fx.machine.SwitchPoint("WdfRequestUnmarkCancelable");
  if (r->cancelable) {
    // No IRP cancel routine left: a cancellation took it and the cancel routine is on its way.
    if (IoSetCancelRoutine(r->irp, nullptr) == nullptr) return STATUS_CANCELLED;
    r->cancelable = false;
    return STATUS_SUCCESS;
  }
  // The cancel routine was already called, which cleared cancelable. That is a lost race and not a
  // misuse, unlike a request that was never marked or was already unmarked, which falls through to
  // the violation.
  if (r->cancel_called) return STATUS_CANCELLED;
  fx.Violation("WdfRequestUnmarkCancelable", vx::wdf::kWdfRequestNotCancelable, Request);
}

BOOLEAN WdfRequestIsCanceled(WDFREQUEST Request) {
  auto* r = vx::wdf::R(Request, "WdfRequestIsCanceled");
  // A request without an IRP, such as one fresh from WdfRequestCreate, counts as not cancelled.
  return r->irp != nullptr && r->irp->Cancel;
}

namespace {
void Complete(WDFREQUEST Request, NTSTATUS Status, ULONG_PTR Information, const char* call) {
  auto& fx = Framework::Get(call);
  vx::wdf::Object* object = fx.Lookup(Request, call);
  if (object->kind != vx::wdf::Kind::kRequest) {
    fx.Violation(call, vx::wdf::kWdfHandleOfWrongType, Request);
  }
  fx.machine.SwitchPoint(call);
  vx::wdf::CompleteRequest(static_cast<vx::wdf::Request*>(object), Status, Information, call);
}
}  // namespace

void WdfRequestComplete(WDFREQUEST Request, NTSTATUS Status) {
  auto& fx = Framework::Get("WdfRequestComplete");
  // Asked before the handle is resolved, so that a second completion is reported with its own
  // reason.
  if (fx.StaleReason(Request) == vx::wdf::kWdfRequestUsedAfterCompletion) {
    fx.Violation("WdfRequestComplete", vx::wdf::kWdfRequestCompletedTwice, Request);
  }
  auto* r = vx::wdf::R(Request, "WdfRequestComplete");
  // Uses the byte count stored earlier by WdfRequestSetInformation;
  // WdfRequestCompleteWithInformation passes its own and leaves the stored one out.
  Complete(Request, Status, r->information, "WdfRequestComplete");
}

void WdfRequestCompleteWithInformation(WDFREQUEST Request, NTSTATUS Status, ULONG_PTR Information) {
  auto& fx = Framework::Get("WdfRequestCompleteWithInformation");
  if (fx.StaleReason(Request) == vx::wdf::kWdfRequestUsedAfterCompletion) {
    fx.Violation("WdfRequestCompleteWithInformation", vx::wdf::kWdfRequestCompletedTwice, Request);
  }
  Complete(Request, Status, Information, "WdfRequestCompleteWithInformation");
}

void WdfRequestSetInformation(WDFREQUEST Request, ULONG_PTR Information) {
  vx::wdf::R(Request, "WdfRequestSetInformation")->information = Information;
}

ULONG_PTR WdfRequestGetInformation(WDFREQUEST Request) {
  return vx::wdf::R(Request, "WdfRequestGetInformation")->information;
}

NTSTATUS WdfRequestGetStatus(WDFREQUEST Request) {
  return vx::wdf::R(Request, "WdfRequestGetStatus")->status;
}

void WdfRequestStopAcknowledge(WDFREQUEST Request, BOOLEAN Requeue) {
  auto& fx = Framework::Get("WdfRequestStopAcknowledge");
  auto* r = vx::wdf::R(Request, "WdfRequestStopAcknowledge");
  if (!r->driver_owned || r->queue == nullptr) {
    fx.Violation("WdfRequestStopAcknowledge", vx::wdf::kWdfRequestNotOwned, Request);
  }
  // A request that could still be cancelled may not be acknowledged. If a cancellation has already
  // taken the routine out of the IRP, the request passes this check.
  if (r->cancelable && r->irp != nullptr && r->irp->CancelRoutine != nullptr) {
    fx.Violation("WdfRequestStopAcknowledge", vx::wdf::kWdfCompletedWhileCancelable, Request);
  }
  fx.machine.SwitchPoint("WdfRequestStopAcknowledge");
  r->stop_pending = false;
  if (Requeue) {
    // The queue is read before the release, so Accept does not depend on what the release leaves
    // in r->queue.
    vx::wdf::Queue* q = r->queue;
    vx::wdf::ReleaseFromQueue(q, r);
    q->Accept(r, true);
  } else {
    // Without requeueing, the driver keeps the request and only the acknowledgement is recorded.
    r->stop_acknowledged = true;
  }
}

// Moves a request the driver holds to another queue of the same device. All the checks come before
// the first change, so after a refusal the driver still owns the request and must deal with it.
NTSTATUS WdfRequestForwardToIoQueue(WDFREQUEST Request, WDFQUEUE DestinationQueue) {
  auto& fx = Framework::Get("WdfRequestForwardToIoQueue");
  auto* r = vx::wdf::R(Request, "WdfRequestForwardToIoQueue");
  auto* q =
      fx.As<vx::wdf::Queue>(DestinationQueue, vx::wdf::Kind::kQueue, "WdfRequestForwardToIoQueue");
  fx.machine.SwitchPoint("WdfRequestForwardToIoQueue");
  if (!r->driver_owned || r->driver_created) return STATUS_INVALID_DEVICE_REQUEST;
  // Going back to the same queue is the work of WdfRequestRequeue, which passes true to Accept
  // where this call passes false.
  if (q == r->queue || q->device != r->device) return STATUS_INVALID_DEVICE_REQUEST;
  // The driver must unmark the request first, or its cancel routine could run while the request
  // belongs to a queue.
  if (r->cancelable) return STATUS_INVALID_DEVICE_REQUEST;
  if (!q->accepting) return STATUS_WDF_BUSY;
  vx::wdf::Queue* from = r->queue;
  if (from != nullptr) {
    vx::wdf::ReleaseFromQueue(from, r);
  } else {
    // A request that came from no queue has nothing to be released from, so the driver's ownership
    // is dropped by hand.
    r->driver_owned = false;
  }
  q->Accept(r, false);
  return STATUS_SUCCESS;
}

NTSTATUS WdfRequestRequeue(WDFREQUEST Request) {
  auto* r = vx::wdf::R(Request, "WdfRequestRequeue");
  // Only a request delivered from a queue can go back to one; a request without a queue is
  // refused.
  if (!r->driver_owned || r->queue == nullptr) return STATUS_INVALID_DEVICE_REQUEST;
  vx::wdf::Queue* q = r->queue;
  vx::wdf::ReleaseFromQueue(q, r);
  q->Accept(r, true);
  return STATUS_SUCCESS;
}

WDFQUEUE WdfRequestGetIoQueue(WDFREQUEST Request) {
  auto* r = vx::wdf::R(Request, "WdfRequestGetIoQueue");
  return r->queue == nullptr ? nullptr : reinterpret_cast<WDFQUEUE>(r->queue->handle);
}

WDFFILEOBJECT WdfRequestGetFileObject(WDFREQUEST Request) {
  auto* r = vx::wdf::R(Request, "WdfRequestGetFileObject");
  if (r->device == nullptr) return nullptr;
  // The file object is found through the device's table, so a request whose file has no entry
  // there gives null.
  auto it = r->device->files.find(r->file);
  return it == r->device->files.end() ? nullptr
                                      : reinterpret_cast<WDFFILEOBJECT>(it->second->handle);
}

PIRP WdfRequestWdmGetIrp(WDFREQUEST Request) {
  return vx::wdf::R(Request, "WdfRequestWdmGetIrp")->irp;
}

KPROCESSOR_MODE WdfRequestGetRequestorMode(WDFREQUEST Request) {
  auto* r = vx::wdf::R(Request, "WdfRequestGetRequestorMode");
  // With no IRP there is no user-mode caller to speak of, so the answer is KernelMode.
  return r->irp == nullptr ? KernelMode : r->irp->RequestorMode;
}

NTSTATUS WdfRequestCreate(PWDF_OBJECT_ATTRIBUTES RequestAttributes, WDFIOTARGET IoTarget,
                          WDFREQUEST* Request) {
  auto& fx = Framework::Get("WdfRequestCreate");
  if (Request == nullptr) return STATUS_INVALID_PARAMETER;
  *Request = nullptr;
  vx::wdf::IoTarget* target = nullptr;
  if (IoTarget != nullptr)
    target = static_cast<vx::wdf::IoTarget*>(fx.Lookup(IoTarget, "WdfRequestCreate"));
  auto request = std::make_shared<vx::wdf::Request>();
  // Kept because std::move empties the shared pointer. It is used again only after Register has
  // succeeded.
  vx::wdf::Request* r = request.get();
  r->driver_created = true;
  r->target = target;
  r->status = STATUS_SUCCESS;
  r->timeout.name = "wdf request timeout";
  // The request is registered under its target, or under the driver when no target is named.
  vx::wdf::Object* parent = target != nullptr ? static_cast<vx::wdf::Object*>(target)
                                              : static_cast<vx::wdf::Object*>(fx.driver);
  NTSTATUS status = fx.Register(std::move(request), RequestAttributes, parent);
  if (!NT_SUCCESS(status)) return status;
  *Request = vx::wdf::H(r);
  return STATUS_SUCCESS;
}

// Readies a driver-created request for another round. One still on its way is refused, because its
// target still uses the fields reset here.
NTSTATUS WdfRequestReuse(WDFREQUEST Request, PWDF_REQUEST_REUSE_PARAMS ReuseParams) {
  auto* r = vx::wdf::R(Request, "WdfRequestReuse");
  if (r->sent) return STATUS_INVALID_DEVICE_STATE;
  r->status = ReuseParams != nullptr ? ReuseParams->Status : STATUS_SUCCESS;
  r->information = 0;
  // The format goes together with its submit and cancel functions. With cancel empty,
  // WdfRequestCancelSentRequest answers FALSE.
  r->formatted = false;
  r->submit = nullptr;
  r->cancel = nullptr;
  return STATUS_SUCCESS;
}

void WdfRequestSetCompletionRoutine(WDFREQUEST Request,
                                    PFN_WDF_REQUEST_COMPLETION_ROUTINE CompletionRoutine,
                                    WDFCONTEXT CompletionContext) {
  auto* r = vx::wdf::R(Request, "WdfRequestSetCompletionRoutine");
  r->completion = CompletionRoutine;
  r->completion_context = CompletionContext;
}

void WdfRequestGetCompletionParams(WDFREQUEST Request, PWDF_REQUEST_COMPLETION_PARAMS Params) {
  auto* r = vx::wdf::R(Request, "WdfRequestGetCompletionParams");
  if (Params != nullptr) *Params = r->completion_params;
}

BOOLEAN WdfRequestSend(WDFREQUEST Request, WDFIOTARGET Target, PWDF_REQUEST_SEND_OPTIONS Options) {
  auto& fx = Framework::Get("WdfRequestSend");
  auto* r = vx::wdf::R(Request, "WdfRequestSend");
  auto* target = static_cast<vx::wdf::IoTarget*>(fx.Lookup(Target, "WdfRequestSend"));
  fx.machine.SwitchPoint("WdfRequestSend");
  // FALSE means the request was not sent; the continuous reader then takes the reason from the
  // request's status.
  return target->Send(r, Options) ? TRUE : FALSE;
}

// TRUE says only that the cancel function was called, not that the request had ended by then.
// FALSE means it was not sent or has no way to be cancelled.
BOOLEAN WdfRequestCancelSentRequest(WDFREQUEST Request) {
  auto* r = vx::wdf::R(Request, "WdfRequestCancelSentRequest");
  if (!r->sent || !r->cancel) return FALSE;
  r->cancel(r);
  return TRUE;
}

NTSTATUS WdfRequestAllocateTimer(WDFREQUEST Request) {
  // Nothing is allocated, since the timeout entry is part of every Request; the call only notes
  // that it was made.
  vx::wdf::R(Request, "WdfRequestAllocateTimer")->timer_allocated = true;
  return STATUS_SUCCESS;
}
