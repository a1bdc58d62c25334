// Framework I/O targets: state, sending formatted requests, their time-outs, completion and
// cancellation.
#include <algorithm>

#include "kernel/system_time.h"
#include "model.h"

namespace vx::wdf {
namespace {

// Arms a sent request's time-out. When it expires with the request still pending, the request is
// cancelled at DISPATCH_LEVEL and its cancellation completes it with STATUS_IO_TIMEOUT.
void ArmTimeout(Framework& fx, Request* r, machine::Ticks due) {
  r->timeout.name = "wdf request timeout";
  r->timeout.fire = [r, &fx] {
    // The expiry work is queued, so it captures a shared reference that keeps the request's memory
    // until it has run. A request whose handle is already gone needs no time-out.
    std::shared_ptr<Object> keep = fx.Keep(r);
    if (keep == nullptr) return;
    fx.RunAtDispatch("wdf request timeout", [r, keep] {
      // Tested again because the request may have completed between the timer firing and this work
      // running; Complete has then replaced STATUS_PENDING.
      if (!r->sent || r->status != STATUS_PENDING || !r->cancel) return;
      // Must be set before the cancel call, since Complete reads it to turn STATUS_CANCELLED into
      // STATUS_IO_TIMEOUT.
      r->timed_out = true;
      r->cancel(r);
    });
  };
  fx.machine.ArmTimer(r->timeout, due);
}

}  // namespace

// Cancels what was sent and, when the caller may wait, lets it complete before the target's
// children (the requests among them) go.
void IoTarget::Dispose() {
  Framework& fx = Framework::Get("io target delete");
  state = WdfIoTargetDeleted;
  // Iterates over a copy, because completions erase entries from `sent`.
  for (Request* r : std::vector<Request*>(sent)) {
    if (r->cancel) r->cancel(r);
  }
  // A caller that cannot wait leaves with requests outstanding; Idle() is then false, which keeps
  // the target's memory until they have completed.
  if (!Quiet() && fx.machine.CurrentIrql() == machine::kPassiveLevel &&
      !fx.machine.AtDispatchWork()) {
    fx.machine.WaitUntil([this] { return Quiet(); }, machine::kInfinite, "io target delete");
  }
}

bool IoTarget::Send(Request* r, PWDF_REQUEST_SEND_OPTIONS options) {
  Framework& fx = Framework::Get("WdfRequestSend");
  ULONG flags = options != nullptr ? options->Flags : 0;
  if (r->sent) {
    r->status = STATUS_INVALID_DEVICE_STATE;
    return false;
  }
  if (!r->formatted || !r->submit) {
    r->status = STATUS_INVALID_DEVICE_REQUEST;
    return false;
  }
  // The ignore flag skips this test for every state. Otherwise a deleted target gives
  // STATUS_NO_SUCH_DEVICE and any other state but started gives STATUS_INVALID_DEVICE_STATE.
  if (state != WdfIoTargetStarted && !(flags & WDF_REQUEST_SEND_OPTION_IGNORE_TARGET_STATE)) {
    r->status = state == WdfIoTargetDeleted ? STATUS_NO_SUCH_DEVICE : STATUS_INVALID_DEVICE_STATE;
    return false;
  }
  bool synchronous = (flags & WDF_REQUEST_SEND_OPTION_SYNCHRONOUS) != 0;
  if (synchronous && fx.machine.CurrentIrql() != machine::kPassiveLevel) {
    fx.Violation("WdfRequestSend", kWdfWaitAtRaisedIrql, HandleOf(r));
  }
  // All bookkeeping is done before submit, so that a completion arriving from inside submit finds
  // the request marked as sent, listed and with its waiter set.
  r->target = this;
  r->sent = true;
  r->timed_out = false;
  r->status = STATUS_PENDING;
  sent.push_back(r);
  machine::Event done;
  r->waiter = synchronous ? &done : nullptr;
  // Holds the request's memory through submit and the synchronous wait, even if its handle is
  // deleted meanwhile.
  auto keep = fx.Keep(r);
  // A Timeout of 0 arms nothing, even with the flag set.
  if ((flags & WDF_REQUEST_SEND_OPTION_TIMEOUT) && options->Timeout != 0) {
    ArmTimeout(fx, r, kernel::DueInstant(fx.machine.Now(), options->Timeout));
  }
  NTSTATUS status = r->submit(r);
  // A refused submit is rolled back in full: timer disarmed, request off the list, no waiter. The
  // caller learns of it from the return value and the status, and no completion routine runs.
  if (!NT_SUCCESS(status)) {
    fx.machine.DisarmTimer(r->timeout);
    sent.erase(std::remove(sent.begin(), sent.end(), r), sent.end());
    r->sent = false;
    r->waiter = nullptr;
    r->status = status;
    return false;
  }
  if (synchronous) {
    // `done` lives on this stack frame, so the wait has no limit, and the waiter pointer is
    // cleared before the frame goes.
    done.Wait(machine::kInfinite, "synchronous send");
    r->waiter = nullptr;
  }
  return true;
}

void IoTarget::Complete(Request* r, NTSTATUS status, ULONG_PTR information) {
  Framework& fx = Framework::Get("request completion");
  if (!r->sent) return;
  fx.machine.DisarmTimer(r->timeout);
  // Only a cancellation is renamed. A request that finished with another status just as its
  // time-out expired keeps that status.
  if (r->timed_out && status == STATUS_CANCELLED) status = STATUS_IO_TIMEOUT;
  r->status = status;
  r->information = information;
  r->completion_params.Size = sizeof(WDF_REQUEST_COMPLETION_PARAMS);
  r->completion_params.IoStatus.Status = status;
  r->completion_params.IoStatus.Information = information;
  r->completion_work.name = "wdf request completion";
  // The rest runs as dispatch work, and the request stays in `sent` until then, so Quiet() is
  // false from the send up to this point.
  r->completion_work.run = [r, this] {
    sent.erase(std::remove(sent.begin(), sent.end(), r), sent.end());
    r->sent = false;
    if (r->waiter != nullptr) {
      // A synchronous sender is only woken; the completion routine is not called for it.
      r->waiter->Set();
      return;
    }
    if (r->deleting) return;  // deleted with its target: no routine to call
    if (r->completion != nullptr) {
      // The request has already left `sent`, so this count is what keeps Quiet() false while the
      // routine runs, and a stop or delete that waits also waits for the routine.
      completing++;
      r->completion(reinterpret_cast<WDFREQUEST>(r->handle), reinterpret_cast<WDFIOTARGET>(handle),
                    &r->completion_params, r->completion_context);
      completing--;
    }
  };
  fx.machine.QueueDispatch(r->completion_work);
}

}  // namespace vx::wdf

using vx::wdf::Framework;

NTSTATUS WdfIoTargetStart(WDFIOTARGET IoTarget) {
  auto& fx = Framework::Get("WdfIoTargetStart");
  // Lookup is used instead of As because an IoTarget can be built with a kind other than
  // kIoTarget, which a check for one kind would refuse.
  auto* t = static_cast<vx::wdf::IoTarget*>(fx.Lookup(IoTarget, "WdfIoTargetStart"));
  const bool removed =
      t->state == WdfIoTargetDeleted ||
      (t->device != nullptr && (t->device->surprise_removed || t->device->removed));
  if (removed) return STATUS_INVALID_DEVICE_STATE;
  fx.machine.SwitchPoint("WdfIoTargetStart");
  t->state = WdfIoTargetStarted;
  if (t->on_start) t->on_start();
  return STATUS_SUCCESS;
}

void WdfIoTargetStop(WDFIOTARGET IoTarget, WDF_IO_TARGET_SENT_IO_ACTION Action) {
  auto& fx = Framework::Get("WdfIoTargetStop");
  auto* t = static_cast<vx::wdf::IoTarget*>(fx.Lookup(IoTarget, "WdfIoTargetStop"));
  fx.machine.SwitchPoint("WdfIoTargetStop");
  // Only a started target becomes stopped, so a deleted one keeps its state.
  if (t->state == WdfIoTargetStarted) t->state = WdfIoTargetStopped;
  if (t->on_stop) t->on_stop();
  if (Action == WdfIoTargetCancelSentIo) {
    for (vx::wdf::Request* r : std::vector<vx::wdf::Request*>(t->sent)) {
      if (r->cancel) r->cancel(r);
    }
  }
  // Both the cancel and the wait action reach this wait, but only from a context that may block;
  // elsewhere the call returns with requests possibly still pending. `keep` holds the target while
  // its Quiet() is polled.
  if (Action != WdfIoTargetLeaveSentIoPending &&
      fx.machine.CurrentIrql() == vx::machine::kPassiveLevel && !fx.machine.AtDispatchWork()) {
    auto keep = fx.Keep(t);
    fx.machine.WaitUntil([t] { return t->Quiet(); }, vx::machine::kInfinite, "io target stop");
  }
}

WDF_IO_TARGET_STATE WdfIoTargetGetState(WDFIOTARGET IoTarget) {
  auto& fx = Framework::Get("WdfIoTargetGetState");
  return static_cast<vx::wdf::IoTarget*>(fx.Lookup(IoTarget, "WdfIoTargetGetState"))->state;
}

WDFDEVICE WdfIoTargetGetDevice(WDFIOTARGET IoTarget) {
  auto& fx = Framework::Get("WdfIoTargetGetDevice");
  auto* t = static_cast<vx::wdf::IoTarget*>(fx.Lookup(IoTarget, "WdfIoTargetGetDevice"));
  return t->device == nullptr ? nullptr : reinterpret_cast<WDFDEVICE>(t->device->handle);
}
