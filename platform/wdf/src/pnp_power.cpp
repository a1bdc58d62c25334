// PnP and power IRPs of a framework device: the transitions behind the driver's callbacks.
#include <algorithm>

#include "model.h"

namespace vx::wdf {
namespace {

// Power-down waits for the requests it stopped, as long as it takes; a request that EvtIoStop
// neither acknowledged nor completed after this long stops the run, naming it.
constexpr machine::Ticks kStopAcknowledgeLimit = machine::Seconds(10);

WDFDEVICE H(Device* d) { return reinterpret_cast<WDFDEVICE>(d->handle); }

void CompleteIrp(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  IofCompleteRequest(irp, IO_NO_INCREMENT);
}

// Returning STATUS_MORE_PROCESSING_REQUIRED stops completion at this level, so the IRP goes back
// to ForwardAndWait instead of being finished. The event lives on the waiter's stack, so nothing
// here may touch it after Set.
NTSTATUS SignalCompletion(PDEVICE_OBJECT, PIRP, PVOID context) {
  static_cast<machine::Event*>(context)->Set();
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends the IRP down and waits; the IRP is ours again afterwards.
NTSTATUS ForwardAndWait(Device* d, PIRP irp) {
  // A device at the bottom of its stack counts as a successful forward, and the IRP's own status
  // is left alone.
  if (d->lower == nullptr) return STATUS_SUCCESS;
  machine::Event done;
  // The stack location is copied, not skipped, because the completion routine is stored in the
  // next location. Skipping would write it over our own.
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, SignalCompletion, &done, TRUE, TRUE, TRUE);
  IofCallDriver(d->lower, irp);
  // The wait covers both cases, since the completion routine also runs when the lower driver
  // completes inside the call. The outcome is then read from the IRP, not from IofCallDriver's
  // result.
  done.Wait(machine::kInfinite, "lower device");
  return irp->IoStatus.Status;
}

// Gives the IRP away in both branches: it is either completed here or owned by the lower driver.
// Callers must not touch it afterwards.
NTSTATUS PassDown(PDEVICE_OBJECT lower, PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  if (lower == nullptr) {
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
  }
  IoSkipCurrentIrpStackLocation(irp);
  return IofCallDriver(lower, irp);
}

void SetInterfaces(Device* d, BOOLEAN enable) {
  for (auto& link : d->interfaces) {
    // UNICODE_STRING lengths are in bytes, so a link of 10 characters gives 20. No terminator is
    // counted.
    UNICODE_STRING name{static_cast<USHORT>(link.size() * 2), static_cast<USHORT>(link.size() * 2),
                        link.data()};
    IoSetDeviceInterfaceState(&name, enable);
  }
}

void PurgeQueues(Device* d) {
  // The loop runs over a copy because cancelling requests can call the driver, which may change
  // d->queues and invalidate its iterators.
  for (Queue* q : std::vector<Queue*>(d->queues)) {
    WdfIoQueuePurge(reinterpret_cast<WDFQUEUE>(q->handle), nullptr, nullptr);
  }
}

WDF_POWER_DEVICE_STATE ToWdf(DEVICE_POWER_STATE s) {
  switch (s) {
    case PowerDeviceD1:
      return WdfPowerDeviceD1;
    case PowerDeviceD2:
      return WdfPowerDeviceD2;
    // D3 and any value other than D1 or D2 end up here. The D0 case is handled in DispatchPower
    // before this is called.
    default:
      return WdfPowerDeviceD3;
  }
}

}  // namespace

// Brings the device to D0 in a fixed order: D0 entry, resume of requests the driver kept,
// self-managed restart, then dispatch of the waiting ones. If D0 entry fails, in_d0 stays false
// and the power-managed queues remain held.
NTSTATUS Device::PowerUp(WDF_POWER_DEVICE_STATE previous) {
  Framework& fx = Framework::Get("power up");
  transition = true;
  NTSTATUS status = STATUS_SUCCESS;
  if (init.pnp.EvtDeviceD0Entry != nullptr) status = init.pnp.EvtDeviceD0Entry(H(this), previous);
  if (!NT_SUCCESS(status)) {
    transition = false;
    return status;
  }
  // Set before the resume callbacks, because PowerHeld reads it: a driver that retrieves from its
  // queue inside EvtIoResume would otherwise get STATUS_WDF_PAUSED.
  in_d0 = true;
  for (Queue* q : std::vector<Queue*>(queues)) {
    if (!q->power_managed) continue;
    for (Request* r : q->Owned()) {
      if (!r->stop_acknowledged) continue;
      // Cleared so that the next PowerDown stops this request again; it skips those still marked
      // as acknowledged.
      r->stop_acknowledged = false;
      if (q->config.EvtIoResume != nullptr) {
        q->config.EvtIoResume(reinterpret_cast<WDFQUEUE>(q->handle),
                              reinterpret_cast<WDFREQUEST>(r->handle));
      }
    }
  }
  // Every return to D0 after the start restarts self-managed I/O, from any low-power state.
  if (started && init.pnp.EvtDeviceSelfManagedIoRestart != nullptr) {
    // During IRP_MN_START_DEVICE started is still false, so that path skips this and DispatchPnp
    // calls EvtDeviceSelfManagedIoInit instead.
    init.pnp.EvtDeviceSelfManagedIoRestart(H(this));
  }
  transition = false;
  // Requests that arrived while the queues were held only went into the waiting lists, so each
  // queue needs a push to present them now.
  for (Queue* q : std::vector<Queue*>(queues)) q->Kick();
  NoteActivity();
  (void)fx;
  return STATUS_SUCCESS;
}

void Device::PowerDown(WDF_POWER_DEVICE_STATE target, ULONG stop_action) {
  Framework& fx = Framework::Get("power down");
  transition = true;
  fx.machine.DisarmTimer(idle_timer);
  // Must come before EvtIoStop. A request completed in that callback releases its queue, which
  // kicks it, and PowerHeld then keeps a new request from reaching the driver.
  in_d0 = false;
  for (Queue* q : std::vector<Queue*>(queues)) {
    if (!q->power_managed) continue;
    for (Request* r : q->Owned()) {
      if (r->stop_pending || r->stop_acknowledged) continue;
      // Set before the callback, which may complete the request at once and clear the mark through
      // ReleaseFromQueue. Without an EvtIoStop the mark still stands, so the power-down waits for
      // the request to finish.
      r->stop_pending = true;
      if (q->config.EvtIoStop != nullptr) {
        ULONG flags = stop_action;
        if (r->cancelable) flags |= WdfRequestStopRequestCancelable;
        q->config.EvtIoStop(reinterpret_cast<WDFQUEUE>(q->handle),
                            reinterpret_cast<WDFREQUEST>(r->handle), flags);
      }
    }
  }
  // Wait for every stopped request to be acknowledged or completed.
  auto settled = [this] {
    // Walks the live lists on every evaluation, so a completed request drops out by itself.
    for (Queue* q : queues) {
      if (!q->power_managed) continue;
      for (Request* r : q->Owned()) {
        if (r->stop_pending) return false;
      }
    }
    return true;
  };
  // Driver code can run during the wait, so this reference keeps the device alive until the
  // function ends.
  auto keep = fx.Keep(this);
  if (!fx.machine.WaitUntil(settled, kStopAcknowledgeLimit, "requests to stop")) {
    for (Queue* q : queues) {
      if (!q->power_managed) continue;
      for (Request* r : q->Owned()) {
        if (!r->stop_pending) continue;
        fx.Violation("EvtIoStop", kWdfStopNotAcknowledged, HandleOf(r), q->handle);
      }
    }
  }
  // The suspend and D0 exit callbacks follow the wait, so the hardware is still powered while the
  // driver finishes its stopped requests.
  if (init.pnp.EvtDeviceSelfManagedIoSuspend != nullptr) {
    init.pnp.EvtDeviceSelfManagedIoSuspend(H(this));
  }
  // The callback's result is not used: a power-down has no failure path.
  if (init.pnp.EvtDeviceD0Exit != nullptr) init.pnp.EvtDeviceD0Exit(H(this), target);
  transition = false;
}

NTSTATUS DispatchPnp(Device* d, PIRP irp) {
  Framework& fx = Framework::Get("pnp");
  fx.machine.verifier().RequirePassive("IRP_MJ_PNP");
  UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
  const WDF_PNPPOWER_EVENT_CALLBACKS& cb = d->init.pnp;
  // Removal deletes the device inside this function while cb still refers into it, so a reference
  // is held until return.
  auto keep = fx.Keep(d);
  switch (minor) {
    case IRP_MN_START_DEVICE: {
      // Start runs bottom up: the lower devices must have started before the driver prepares its
      // hardware. Stop and removal work the other way, tearing down first and passing the IRP on
      // last.
      NTSTATUS status = ForwardAndWait(d, irp);
      if (NT_SUCCESS(status) && cb.EvtDevicePrepareHardware != nullptr) {
        status = cb.EvtDevicePrepareHardware(H(d), nullptr, nullptr);
      }
      if (NT_SUCCESS(status)) {
        status = d->PowerUp(WdfPowerDeviceD3);
        // Undoes EvtDevicePrepareHardware when the device could not enter D0.
        if (!NT_SUCCESS(status) && cb.EvtDeviceReleaseHardware != nullptr) {
          cb.EvtDeviceReleaseHardware(H(d), nullptr);
        }
      }
      if (NT_SUCCESS(status) && cb.EvtDeviceSelfManagedIoInit != nullptr) {
        status = cb.EvtDeviceSelfManagedIoInit(H(d));
      }
      if (NT_SUCCESS(status)) {
        // Set only after PowerUp and the init callback succeed. The interfaces follow, so they are
        // not enabled before the device can serve requests.
        d->started = true;
        SetInterfaces(d, TRUE);
        d->NoteActivity();
      }
      CompleteIrp(irp, status);
      return status;
    }
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE: {
      // A device marked as not stoppable refuses the query here, without asking the driver or the
      // lower devices.
      if (!d->stoppable) {
        CompleteIrp(irp, STATUS_UNSUCCESSFUL);
        return STATUS_UNSUCCESSFUL;
      }
      NTSTATUS status = STATUS_SUCCESS;
      if (minor == IRP_MN_QUERY_REMOVE_DEVICE && cb.EvtDeviceQueryRemove != nullptr) {
        status = cb.EvtDeviceQueryRemove(H(d));
      }
      if (minor == IRP_MN_QUERY_STOP_DEVICE && cb.EvtDeviceQueryStop != nullptr) {
        status = cb.EvtDeviceQueryStop(H(d));
      }
      if (!NT_SUCCESS(status)) {
        CompleteIrp(irp, status);
        return status;
      }
      return PassDown(d->lower, irp, STATUS_SUCCESS);
    }
    case IRP_MN_STOP_DEVICE: {
      // The queues are not purged on a stop. Waiting requests stay in place, and the PowerUp of a
      // later start presents them.
      if (d->in_d0) d->PowerDown(WdfPowerDeviceD3, WdfRequestStopActionSuspend);
      if (d->started && cb.EvtDeviceReleaseHardware != nullptr) {
        cb.EvtDeviceReleaseHardware(H(d), nullptr);
      }
      d->started = false;
      return PassDown(d->lower, irp, STATUS_SUCCESS);
    }
    case IRP_MN_SURPRISE_REMOVAL: {
      // Tells the later IRP_MN_REMOVE_DEVICE that this teardown has been done, so the flush and
      // release callbacks are not repeated.
      d->surprise_removed = true;
      fx.machine.DisarmTimer(d->idle_timer);
      if (cb.EvtDeviceSurpriseRemoval != nullptr) cb.EvtDeviceSurpriseRemoval(H(d));
      SetInterfaces(d, FALSE);
      // Purging before the power-down refuses new arrivals and empties the waiting lists, leaving
      // PowerDown only the requests the driver still holds.
      PurgeQueues(d);
      if (d->in_d0) d->PowerDown(WdfPowerDeviceD3Final, WdfRequestStopActionPurge);
      if (d->started && cb.EvtDeviceSelfManagedIoFlush != nullptr) {
        cb.EvtDeviceSelfManagedIoFlush(H(d));
      }
      if (d->started && cb.EvtDeviceReleaseHardware != nullptr) {
        cb.EvtDeviceReleaseHardware(H(d), nullptr);
      }
      d->started = false;
      return PassDown(d->lower, irp, STATUS_SUCCESS);
    }
    case IRP_MN_REMOVE_DEVICE: {
      fx.machine.DisarmTimer(d->idle_timer);
      if (!d->surprise_removed) {
        SetInterfaces(d, FALSE);
        PurgeQueues(d);
        if (d->in_d0) d->PowerDown(WdfPowerDeviceD3Final, WdfRequestStopActionPurge);
        if (d->started && cb.EvtDeviceSelfManagedIoFlush != nullptr) {
          cb.EvtDeviceSelfManagedIoFlush(H(d));
        }
        if (d->started && cb.EvtDeviceReleaseHardware != nullptr) {
          cb.EvtDeviceReleaseHardware(H(d), nullptr);
        }
      }
      d->started = false;
      d->removed = true;
      // Runs on both removal paths, whether or not the device was started or surprise-removed.
      if (cb.EvtDeviceSelfManagedIoCleanup != nullptr) cb.EvtDeviceSelfManagedIoCleanup(H(d));
      // Gives driver_requests one second to fall to zero before the remainder is reported with its
      // count.
      fx.machine.WaitUntil([d] { return d->driver_requests == 0; }, machine::Seconds(1),
                           "requests at removal");
      if (d->driver_requests != 0) {
        fx.Violation("IRP_MN_REMOVE_DEVICE", kWdfRequestOwnedAtRemove, HandleOf(d),
                     static_cast<uint64_t>(d->driver_requests));
      }
      // Read before the deletion, so the pass down needs nothing from the device.
      PDEVICE_OBJECT lower = d->lower;
      fx.Delete(d);
      return PassDown(lower, irp, STATUS_SUCCESS);
    }
    default:
      // A PnP minor code that is not handled must travel down with its status unchanged.
      return PassDown(d->lower, irp, irp->IoStatus.Status);
  }
}

NTSTATUS DispatchPower(Device* d, PIRP irp) {
  Framework& fx = Framework::Get("power");
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  auto keep = fx.Keep(d);
  if (location->MinorFunction != IRP_MN_SET_POWER) {
    return PassDown(
        d->lower, irp,
        location->MinorFunction == IRP_MN_QUERY_POWER ? STATUS_SUCCESS : irp->IoStatus.Status);
  }
  fx.machine.verifier().RequirePassive("IRP_MN_SET_POWER");
  NTSTATUS status = STATUS_SUCCESS;
  if (location->Parameters.Power.Type == DevicePowerState) {
    DEVICE_POWER_STATE state = location->Parameters.Power.State.DeviceState;
    if (state == PowerDeviceD0) {
      status = ForwardAndWait(d, irp);
      // The first D0 entry belongs to IRP_MN_START_DEVICE, and a repeated D0 request finds in_d0
      // set, so neither powers up here.
      if (NT_SUCCESS(status) && d->started && !d->in_d0) {
        d->idle_off = false;
        d->system_sleep = false;
        status = d->PowerUp(WdfPowerDeviceD3);
      }
      CompleteIrp(irp, status);
      return status;
    }
    // A device that is already down, for example from idling, gets no second D0 exit.
    if (d->in_d0) d->PowerDown(ToWdf(state), WdfRequestStopActionSuspend);
    return PassDown(d->lower, irp, STATUS_SUCCESS);
  }
  SYSTEM_POWER_STATE state = location->Parameters.Power.State.SystemState;
  if (state == PowerSystemWorking) {
    status = ForwardAndWait(d, irp);
    // A device IRP for D0 clears system_sleep, so if it came first this does not power up again.
    if (NT_SUCCESS(status) && d->started && d->system_sleep) {
      d->system_sleep = false;
      d->idle_off = false;
      status = d->PowerUp(WdfPowerDeviceD3);
    }
    CompleteIrp(irp, status);
    return status;
  }
  if (d->in_d0) {
    d->PowerDown(
        state == PowerSystemHibernate ? WdfPowerDevicePrepareForHibernation : WdfPowerDeviceD3,
        WdfRequestStopActionSuspend);
  }
  // Set even when the device was already idle. For example, a device idle before sleep skips
  // PowerDown above, but returns to D0 when the system is working again.
  if (d->started) d->system_sleep = true;
  return PassDown(d->lower, irp, STATUS_SUCCESS);
}

}  // namespace vx::wdf
