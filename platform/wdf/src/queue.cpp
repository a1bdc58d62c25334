// Framework I/O queues.
#include <algorithm>

#include "model.h"

namespace vx::wdf {
namespace {

Queue* Q(WDFQUEUE handle, const char* call) {
  return Framework::Get(call).As<Queue>(handle, Kind::kQueue, call);
}

WDFQUEUE H(Queue* q) { return reinterpret_cast<WDFQUEUE>(q->handle); }
WDFREQUEST H(Request* r) { return reinterpret_cast<WDFREQUEST>(r->handle); }

// The IRP cancel routine of a request waiting in a queue.
void QueuedCancel(PDEVICE_OBJECT, PIRP irp) {
  // The I/O manager enters a cancel routine with the cancel spin lock held. It is released first
  // because CancelWaiting may call the driver or complete the IRP.
  IoReleaseCancelSpinLock(irp->CancelIrql);
  auto* r = static_cast<Request*>(irp->Tail.Overlay.DriverContext[0]);
  // The request may have left the queue before this routine got to run.
  if (r == nullptr || !r->in_queue) return;
  r->cancel_taken = true;
  r->queue->CancelWaiting(r);
}

// Takes a waiting request's cancel routine back; false when a cancellation already took it.
bool Claim(Request* r) {
  // A request without an IRP has no cancel routine to race with, so it can be taken at any time.
  if (r->irp == nullptr) return true;
  // The exchange is atomic: whoever gets the non-null routine owns the request, either this caller
  // or the cancellation.
  return IoSetCancelRoutine(r->irp, nullptr) != nullptr;
}

}  // namespace

// Queues that are not power-managed, or have no device, are never held.
bool Queue::PowerHeld() const { return power_managed && device != nullptr && !device->in_d0; }

// Returns true once the queue has taken the request, even if it was cancelled on the way, so the
// caller must then leave it alone. False means nothing was changed.
bool Queue::Accept(Request* r, bool at_head) {
  // Insertion at the head goes ahead even when the queue no longer accepts new requests.
  if (!accepting && !at_head) return false;
  r->queue = this;
  r->in_queue = true;
  r->cancel_taken = false;
  if (at_head) {
    waiting.push_front(r);
  } else {
    waiting.push_back(r);
  }
  if (r->irp != nullptr) {
    // The request must be in the waiting list before the routine is set, because CancelWaiting
    // ignores a request it can't find there.
    IoSetCancelRoutine(r->irp, QueuedCancel);
    // A cancellation that came before the routine was installed found nothing to call, so the flag
    // is checked afterwards. If the exchange returns null, the routine is already on its way and
    // will do the work.
    if (r->irp->Cancel && IoSetCancelRoutine(r->irp, nullptr) != nullptr) {
      r->cancel_taken = true;
      CancelWaiting(r);
      return true;
    }
  }
  if (device != nullptr) device->NoteActivity();
  Kick();
  return true;
}

void Queue::CancelWaiting(Request* r) {
  auto it = std::find(waiting.begin(), waiting.end(), r);
  // Makes a second call for the same request harmless.
  if (it == waiting.end()) return;
  waiting.erase(it);
  r->in_queue = false;
  r->status = STATUS_CANCELLED;
  if (config.EvtIoCanceledOnQueue != nullptr) {
    // With this callback the request passes to the driver, which has to complete it. It counts as
    // driver-owned until then.
    r->driver_owned = true;
    driver_owned++;
    config.EvtIoCanceledOnQueue(H(this), H(r));
  } else {
    CompleteRequest(r, STATUS_CANCELLED, 0, "canceled on queue");
  }
}

void Queue::Present(Request* r) {
  Framework& fx = Framework::Get("present");
  // All ownership state is set before the driver is called, since it may complete the request
  // inside the callback and ReleaseFromQueue then lowers the count.
  r->in_queue = false;
  r->driver_owned = true;
  r->queue = this;
  driver_owned++;
  const WDF_IO_QUEUE_CONFIG& c = config;
  CallbackScope scope(device, fx.ScopeOf(this) == WdfSynchronizationScopeDevice);
  const WDF_REQUEST_PARAMETERS& p = r->params;
  switch (p.Type) {
    case WdfRequestTypeRead:
      if (c.EvtIoRead != nullptr) return c.EvtIoRead(H(this), H(r), p.Parameters.Read.Length);
      break;
    case WdfRequestTypeWrite:
      if (c.EvtIoWrite != nullptr) return c.EvtIoWrite(H(this), H(r), p.Parameters.Write.Length);
      break;
    case WdfRequestTypeDeviceControl:
      if (c.EvtIoDeviceControl != nullptr) {
        return c.EvtIoDeviceControl(H(this), H(r), p.Parameters.DeviceIoControl.OutputBufferLength,
                                    p.Parameters.DeviceIoControl.InputBufferLength,
                                    p.Parameters.DeviceIoControl.IoControlCode);
      }
      break;
    case WdfRequestTypeDeviceControlInternal:
      if (c.EvtIoInternalDeviceControl != nullptr) {
        return c.EvtIoInternalDeviceControl(H(this), H(r),
                                            p.Parameters.DeviceIoControl.OutputBufferLength,
                                            p.Parameters.DeviceIoControl.InputBufferLength,
                                            p.Parameters.DeviceIoControl.IoControlCode);
      }
      break;
    default:
      break;
  }
  // Reached when the type has no handler of its own. Without a default handler the request fails
  // with STATUS_INVALID_DEVICE_REQUEST.
  if (c.EvtIoDefault != nullptr) return c.EvtIoDefault(H(this), H(r));
  CompleteRequest(r, STATUS_INVALID_DEVICE_REQUEST, 0, "present");
}

// Presents waiting requests until the queue is empty, at its limit, stopped, held or being
// deleted. It may be called at any change of state, as it returns when there is nothing to do.
void Queue::Kick() {
  Framework& fx = Framework::Get("queue");
  if (config.DispatchType == WdfIoQueueDispatchManual || !dispatching || waiting.empty() ||
      deleting) {
    return;
  }
  if (PowerHeld()) {
    // Only an idle power-down is ended by new I/O. In the other low-power states the request waits
    // for PowerUp, which kicks the queue.
    if (device->idle_off && !device->transition) {
      auto keep = fx.Keep(this);
      fx.SpawnLater("wdf wake for io", [this, keep] {
        device->WakeFromIdle();
        Kick();
      });
    }
    return;
  }
  // A driver that completes a request inside its callback gets back here through ReleaseFromQueue.
  // The nested call returns and the outer loop presents the next request, so the stack does not
  // grow with the number of requests.
  if (kicking) return;
  bool passive = fx.LevelOf(this) == WdfExecutionLevelPassive;
  bool synchronized = fx.ScopeOf(this) == WdfSynchronizationScopeDevice;
  bool raised = fx.machine.CurrentIrql() != machine::kPassiveLevel || fx.machine.AtDispatchWork();
  // A passive-level queue can't call the driver from raised IRQL, and a device-scope queue must
  // not re-enter while this caller holds the device lock. Both cases are moved to later work, with
  // the queue kept alive for it.
  if ((passive && raised) || (synchronized && device->lock.HeldByCurrent())) {
    auto keep = fx.Keep(this);
    fx.SpawnLater("wdf dispatch", [this, keep] { Kick(); });
    return;
  }
  kicking = true;
  ULONG limit = config.Settings.Parallel.NumberOfPresentedRequests;
  // Tested again each round because the callback may have stopped the queue, powered the device
  // down or begun a deletion.
  while (dispatching && !PowerHeld() && !deleting) {
    if (config.DispatchType == WdfIoQueueDispatchSequential && driver_owned > 0) break;
    // With a limit of 4, the fifth request waits until one of the four is released. Both 0 and the
    // all-ones value mean no limit.
    if (config.DispatchType == WdfIoQueueDispatchParallel && limit != 0 &&
        limit != static_cast<ULONG>(-1) && static_cast<ULONG>(driver_owned) >= limit) {
      break;
    }
    Request* next = nullptr;
    for (Request* r : waiting) {
      if (!r->cancel_taken && Claim(r)) {
        next = r;
        break;
      }
      // The cancel routine owns this request and will remove it from the list. The mark keeps
      // later passes from trying it again.
      r->cancel_taken = true;
    }
    if (next == nullptr) break;
    // Removed before the callback, which may itself change the waiting list.
    waiting.erase(std::find(waiting.begin(), waiting.end(), next));
    Present(next);
  }
  kicking = false;
}

// Returns a snapshot, so callers can run driver callbacks without iterating over the device's live
// child list.
std::vector<Request*> Queue::Owned() const {
  std::vector<Request*> owned;
  // Requests are children of their device.
  for (Object* child : device->children) {
    if (child->kind != Kind::kRequest) continue;
    auto* r = static_cast<Request*>(child);
    if (r->queue == this && r->driver_owned && !r->completed) owned.push_back(r);
  }
  return owned;
}

void Queue::CancelWaitingRequests(const std::function<bool(const Request*)>& which) {
  Framework& fx = Framework::Get("queue cancel");
  // A driver callback may take others out of the queue meanwhile (retrieve, forward, complete):
  // each is kept, and its cancel routine claimed only while it still waits here.
  std::vector<std::pair<Request*, std::shared_ptr<Object>>> selected;
  // Selection and cancellation are separate passes, since CancelWaiting erases from the list being
  // walked here.
  for (Request* r : waiting) {
    if (which(r)) selected.emplace_back(r, fx.Keep(r));
  }
  for (auto& [r, keep] : selected) {
    if (!r->in_queue || r->queue != this || r->cancel_taken) continue;
    if (Claim(r)) {
      CancelWaiting(r);
    } else {
      // The cancellation got there first, so its routine finishes the request.
      r->cancel_taken = true;
    }
  }
}

void Queue::CancelRequests(const std::function<bool(const Request*)>& which) {
  Framework& fx = Framework::Get("queue cancel");
  CancelWaitingRequests(which);
  // A cancel routine may complete other requests: each is kept until its turn.
  std::vector<std::shared_ptr<Object>> owned;
  for (Request* r : Owned()) {
    if (which(r)) owned.push_back(fx.Keep(r));
  }
  for (auto& r : owned) CancelDriverOwned(static_cast<Request*>(r.get()));
}

void Queue::Released(Request* r) {
  ReleaseFromQueue(this, r);
  if (device != nullptr) device->NoteActivity();
}

void Queue::Dispose() {
  // Takes the queue out of the device's dispatch table first, so no entry there points to it once
  // it is gone.
  if (device != nullptr)
    std::replace(std::begin(device->dispatch_queues), std::end(device->dispatch_queues), this,
                 static_cast<Queue*>(nullptr));
  CancelWaitingRequests([](const Request*) { return true; });
}

}  // namespace vx::wdf

namespace vx::wdf {

void ReleaseFromQueue(Queue* q, Request* r) {
  r->driver_owned = false;
  // Clearing this is what lets a waiting PowerDown go on when the driver completes a request
  // instead of acknowledging the stop.
  r->stop_pending = false;
  r->stop_acknowledged = false;
  if (q->driver_owned > 0) q->driver_owned--;
  if (q->driver_owned == 0 && !q->idle_callbacks.empty()) {
    // The list is moved out before the calls, so each callback runs once and one that stops or
    // purges the queue again can register a new entry.
    auto callbacks = std::move(q->idle_callbacks);
    q->idle_callbacks.clear();
    for (auto& [callback, context] : callbacks) {
      // Stop and purge store an entry even when the driver gave no callback.
      if (callback != nullptr) callback(H(q), context);
    }
  }
  q->Kick();  // room for the next request of a sequential or limited parallel queue
}

}  // namespace vx::wdf

using vx::wdf::Framework;

NTSTATUS WdfIoQueueCreate(WDFDEVICE Device, PWDF_IO_QUEUE_CONFIG Config,
                          PWDF_OBJECT_ATTRIBUTES QueueAttributes, WDFQUEUE* Queue) {
  auto& fx = Framework::Get("WdfIoQueueCreate");
  auto* d = fx.As<vx::wdf::Device>(Device, vx::wdf::Kind::kDevice, "WdfIoQueueCreate");
  if (Config == nullptr || Config->DispatchType == WdfIoQueueDispatchInvalid ||
      Config->DispatchType >= WdfIoQueueDispatchMax) {
    return STATUS_INVALID_PARAMETER;
  }
  // A device has at most one default queue.
  if (Config->DefaultQueue && d->default_queue != nullptr) return STATUS_WDF_BUSY;
  // Kick never presents from a manual queue, so its handlers could not be called; the driver has
  // to retrieve requests itself.
  if (Config->DispatchType == WdfIoQueueDispatchManual &&
      (Config->EvtIoRead || Config->EvtIoWrite || Config->EvtIoDeviceControl ||
       Config->EvtIoInternalDeviceControl || Config->EvtIoDefault)) {
    return STATUS_INVALID_PARAMETER;
  }
  auto queue = std::make_shared<vx::wdf::Queue>();
  vx::wdf::Queue* q = queue.get();
  q->config = *Config;
  // Any setting except an explicit WdfFalse, including the default, makes the queue power-managed.
  q->power_managed = Config->PowerManaged != WdfFalse;
  q->framework_owned = Config->DefaultQueue != FALSE;
  NTSTATUS status = fx.Register(std::move(queue), QueueAttributes, d);
  if (!NT_SUCCESS(status)) return status;
  if (q->device != d) q->device = d;
  d->queues.push_back(q);
  if (Config->DefaultQueue) d->default_queue = q;
  if (Queue != nullptr) *Queue = vx::wdf::H(q);
  return STATUS_SUCCESS;
}

WDF_IO_QUEUE_STATE WdfIoQueueGetState(WDFQUEUE Queue, PULONG QueueRequests, PULONG DriverRequests) {
  auto* q = vx::wdf::Q(Queue, "WdfIoQueueGetState");
  int bits = 0;
  if (q->accepting) bits |= WdfIoQueueAcceptRequests;
  // A power hold hides the dispatch bit although dispatching stays set. A running queue with no
  // requests reports accept, dispatch and both empty bits.
  if (q->dispatching && !q->PowerHeld()) bits |= WdfIoQueueDispatchRequests;
  if (q->waiting.empty()) bits |= WdfIoQueueNoRequests;
  if (q->driver_owned == 0) bits |= WdfIoQueueDriverNoRequests;
  if (q->PowerHeld()) bits |= WdfIoQueuePnpHeld;
  if (QueueRequests != nullptr) *QueueRequests = static_cast<ULONG>(q->waiting.size());
  if (DriverRequests != nullptr) *DriverRequests = static_cast<ULONG>(q->driver_owned);
  return static_cast<WDF_IO_QUEUE_STATE>(bits);
}

NTSTATUS WdfIoQueueRetrieveNextRequest(WDFQUEUE Queue, WDFREQUEST* OutRequest) {
  auto& fx = Framework::Get("WdfIoQueueRetrieveNextRequest");
  auto* q = vx::wdf::Q(Queue, "WdfIoQueueRetrieveNextRequest");
  if (OutRequest == nullptr) return STATUS_INVALID_PARAMETER;
  *OutRequest = nullptr;
  fx.machine.SwitchPoint("WdfIoQueueRetrieveNextRequest");
  // Retrieval works on manual and sequential queues only.
  if (q->config.DispatchType == WdfIoQueueDispatchParallel) return STATUS_INVALID_DEVICE_REQUEST;
  if (!q->dispatching || q->PowerHeld()) return STATUS_WDF_PAUSED;
  // A sequential queue hands the driver one request at a time.
  if (q->config.DispatchType == WdfIoQueueDispatchSequential && q->driver_owned > 0) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  for (vx::wdf::Request* r : q->waiting) {
    if (r->cancel_taken) continue;
    if (!vx::wdf::Claim(r)) {
      r->cancel_taken = true;
      continue;
    }
    // Erasing inside the loop is valid only because the function returns without advancing the
    // iterator.
    q->waiting.erase(std::find(q->waiting.begin(), q->waiting.end(), r));
    r->in_queue = false;
    r->driver_owned = true;
    q->driver_owned++;
    *OutRequest = vx::wdf::H(r);
    return STATUS_SUCCESS;
  }
  // Also the result when each waiting request is already being cancelled.
  return STATUS_NO_MORE_ENTRIES;
}

void WdfIoQueueStart(WDFQUEUE Queue) {
  auto& fx = Framework::Get("WdfIoQueueStart");
  auto* q = vx::wdf::Q(Queue, "WdfIoQueueStart");
  fx.machine.SwitchPoint("WdfIoQueueStart");
  // Reopens both sides, so this undoes a stop as well as a purge.
  q->accepting = true;
  q->dispatching = true;
  q->Kick();
}

void WdfIoQueueStop(WDFQUEUE Queue, PFN_WDF_IO_QUEUE_STATE StopComplete, WDFCONTEXT Context) {
  auto* q = vx::wdf::Q(Queue, "WdfIoQueueStop");
  // Only presentation stops. The queue goes on accepting, and its waiting requests stay until
  // WdfIoQueueStart.
  q->dispatching = false;
  if (q->driver_owned == 0) {
    // With nothing owned by the driver the callback runs before this function returns; otherwise
    // ReleaseFromQueue runs it after the last release.
    if (StopComplete != nullptr) StopComplete(Queue, Context);
  } else {
    q->idle_callbacks.emplace_back(StopComplete, Context);
  }
}

void WdfIoQueueStopSynchronously(WDFQUEUE Queue) {
  auto& fx = Framework::Get("WdfIoQueueStopSynchronously");
  auto* q = vx::wdf::Q(Queue, "WdfIoQueueStopSynchronously");
  if (fx.machine.CurrentIrql() != vx::machine::kPassiveLevel) {
    fx.Violation("WdfIoQueueStopSynchronously", vx::wdf::kWdfWaitAtRaisedIrql, Queue);
  }
  q->dispatching = false;
  auto keep = fx.Keep(q);
  // There is no time limit, so a caller that itself holds a request of this queue would wait
  // forever.
  fx.machine.WaitUntil([q] { return q->driver_owned == 0; }, vx::machine::kInfinite, "queue stop");
}

void WdfIoQueuePurge(WDFQUEUE Queue, PFN_WDF_IO_QUEUE_STATE PurgeComplete, WDFCONTEXT Context) {
  auto& fx = Framework::Get("WdfIoQueuePurge");
  auto* q = vx::wdf::Q(Queue, "WdfIoQueuePurge");
  fx.machine.SwitchPoint("WdfIoQueuePurge");
  // Cleared before the cancelling, so requests that arrive meanwhile are refused and do not refill
  // the queue.
  q->accepting = false;
  // Requests the driver took from the queue and marked cancelable are cancelled too.
  q->CancelRequests([](const vx::wdf::Request*) { return true; });
  if (q->driver_owned == 0) {
    if (PurgeComplete != nullptr) PurgeComplete(Queue, Context);
  } else {
    q->idle_callbacks.emplace_back(PurgeComplete, Context);
  }
}

void WdfIoQueuePurgeSynchronously(WDFQUEUE Queue) {
  auto& fx = Framework::Get("WdfIoQueuePurgeSynchronously");
  if (fx.machine.CurrentIrql() != vx::machine::kPassiveLevel) {
    fx.Violation("WdfIoQueuePurgeSynchronously", vx::wdf::kWdfWaitAtRaisedIrql, Queue);
  }
  // Purges without a callback, then waits below for the driver to release what could not be
  // cancelled at once.
  WdfIoQueuePurge(Queue, nullptr, nullptr);
  auto* q = vx::wdf::Q(Queue, "WdfIoQueuePurgeSynchronously");
  auto keep = fx.Keep(q);
  fx.machine.WaitUntil([q] { return q->driver_owned == 0; }, vx::machine::kInfinite, "queue purge");
}

WDFDEVICE WdfIoQueueGetDevice(WDFQUEUE Queue) {
  return reinterpret_cast<WDFDEVICE>(vx::wdf::Q(Queue, "WdfIoQueueGetDevice")->device->handle);
}
