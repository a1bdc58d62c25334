// Framework timers and DPC objects on the machine's clock and processors.
#include "kernel/system_time.h"
#include "model.h"

namespace vx::wdf {

// Runs driver timers and DPCs as work items of the machine. An armed timer's entry fires and
// queues its work item, which calls the driver directly or, for a passive timer, spawns a context
// that does; a DPC is queued without the timer step. Stopping and deleting first take back what
// has not run and then, where waiting is possible, wait for a callback under way. Objects of a
// device being deleted are instead marked dead and left as they are, so that a later callback is
// reported as a violation.
void Timer::Dispose() {
  Framework& fx = Framework::Get("timer delete");
  if (device != nullptr && device->deleting) {
    dead = true;  // left armed: firing now is the driver's fault
    return;
  }
  // The entry goes first: firing queues the work item, so the other order could leave a new item
  // behind after the cancel.
  fx.machine.DisarmTimer(entry);
  fx.machine.CancelDispatch(work);
  // Deleted from its own passive callback: that callback ends after the deletion.
  if (fx.machine.CurrentIrql() == machine::kPassiveLevel && !fx.machine.AtDispatchWork() &&
      fx.machine.CurrentContext() != callback_context) {
    // At raised IRQL or inside dispatch work the deletion cannot block, so it returns without this
    // wait.
    fx.machine.WaitUntil([this] { return CallbackIdle(); }, machine::kInfinite, "timer delete");
  }
}

void Dpc::Dispose() {
  Framework& fx = Framework::Get("dpc delete");
  if (device != nullptr && device->deleting) {
    // Left queued on purpose: if it still runs, the check in its work function reports it.
    dead = true;
    return;
  }
  fx.machine.CancelDispatch(work);
  // A DPC deleting itself runs as dispatch work, and waiting there for its own end would never
  // finish.
  if (fx.machine.CurrentIrql() == machine::kPassiveLevel && !fx.machine.AtDispatchWork()) {
    fx.machine.WaitDispatchIdle(work);
  }
}

}  // namespace vx::wdf

using vx::wdf::Framework;

NTSTATUS WdfTimerCreate(PWDF_TIMER_CONFIG Config, PWDF_OBJECT_ATTRIBUTES Attributes,
                        WDFTIMER* Timer) {
  auto& fx = Framework::Get("WdfTimerCreate");
  if (Config == nullptr || Config->EvtTimerFunc == nullptr || Timer == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  fx.RequiredParent(Attributes, "WdfTimerCreate");
  auto timer = std::make_shared<vx::wdf::Timer>();
  vx::wdf::Timer* t = timer.get();
  t->config = *Config;
  NTSTATUS status = fx.Register(std::move(timer), Attributes, nullptr);
  if (!NT_SUCCESS(status)) return status;
  // Worked out after Register, as nothing here fills in t->device before it. All the conditions
  // must hold: with automatic serialization and device scope but a dispatch execution level, the
  // result is false and the callback runs straight from the work item.
  t->passive = Config->AutomaticSerialization && t->device != nullptr &&
               fx.LevelOf(t) == WdfExecutionLevelPassive &&
               fx.ScopeOf(t) == WdfSynchronizationScopeDevice;
  t->entry.name = "wdf timer";
  // The driver gives the period in milliseconds; 0 is a one-shot timer.
  t->entry.period = vx::machine::Milliseconds(Config->Period);
  t->work.name = "wdf timer dpc";
  // Captures a plain pointer because the function is stored in the timer itself: a shared pointer
  // here would keep the timer alive for good.
  t->work.run = [t, &fx] {
    if (t->dead || (t->device != nullptr && t->device->deleting)) {
      fx.Violation("timer callback", vx::wdf::kWdfTimerOfDeletedDevice,
                   reinterpret_cast<void*>(t->handle));
    }
    if (t->passive) {
      // Holds the timer until the spawned callback has ended, even if it is deleted meanwhile.
      auto keep = fx.Keep(t);
      // Counted before the spawn, so there is no gap between the end of the work item and the
      // start of the new context in which the timer looks idle.
      t->passive_callbacks++;
      fx.machine.Spawn("wdf timer passive", [t, keep, &fx] {
        {
          vx::wdf::CallbackScope scope(t->device, true);
          // Lets Dispose see that it was called from this very callback and skip a wait that could
          // not end.
          t->callback_context = fx.machine.CurrentContext();
          t->config.EvtTimerFunc(reinterpret_cast<WDFTIMER>(t->handle));
          t->callback_context = vx::machine::kNoContext;
        }
        // Lowered only after the inner block has closed the callback scope, so a waiter does not
        // go on while the scope is still held.
        t->passive_callbacks--;
      });
      return;
    }
    t->config.EvtTimerFunc(reinterpret_cast<WDFTIMER>(t->handle));
  };
  // Firing only queues the work item; the driver's code runs later from there.
  t->entry.fire = [t, &fx] { fx.machine.QueueDispatch(t->work); };
  *Timer = reinterpret_cast<WDFTIMER>(t->handle);
  return STATUS_SUCCESS;
}

BOOLEAN WdfTimerStart(WDFTIMER Timer, LONGLONG DueTime) {
  auto& fx = Framework::Get("WdfTimerStart");
  auto* t = fx.As<vx::wdf::Timer>(Timer, vx::wdf::Kind::kTimer, "WdfTimerStart");
  fx.machine.SwitchPoint("WdfTimerStart");
  // By Windows convention a negative due time is relative, in units of 100 ns: -10000 is one
  // millisecond from now.
  vx::machine::Ticks due = vx::kernel::DueInstant(fx.machine.Now(), DueTime);
  return fx.machine.ArmTimer(t->entry, due) ? TRUE : FALSE;
}

BOOLEAN WdfTimerStop(WDFTIMER Timer, BOOLEAN Wait) {
  auto& fx = Framework::Get("WdfTimerStop");
  auto* t = fx.As<vx::wdf::Timer>(Timer, vx::wdf::Kind::kTimer, "WdfTimerStop");
  // Waiting is allowed only at passive level outside dispatch work, since the caller blocks until
  // the callback is over.
  if (Wait &&
      (fx.machine.CurrentIrql() != vx::machine::kPassiveLevel || fx.machine.AtDispatchWork())) {
    fx.Violation("WdfTimerStop", vx::wdf::kWdfWaitAtRaisedIrql, Timer);
  }
  fx.machine.SwitchPoint("WdfTimerStop");
  // Only the timer entry is taken back. A work item already queued still runs, and with Wait it is
  // waited for.
  bool removed = fx.machine.DisarmTimer(t->entry);
  if (Wait) {
    // Keeps the timer alive during the wait, as the condition reads it and another context may
    // delete it.
    auto keep = fx.Keep(t);
    fx.machine.WaitUntil([t] { return t->CallbackIdle(); }, vx::machine::kInfinite, "timer stop");
  }
  return removed ? TRUE : FALSE;
}

WDFOBJECT WdfTimerGetParentObject(WDFTIMER Timer) {
  auto& fx = Framework::Get("WdfTimerGetParentObject");
  auto* t = fx.As<vx::wdf::Timer>(Timer, vx::wdf::Kind::kTimer, "WdfTimerGetParentObject");
  return t->parent == nullptr ? nullptr : reinterpret_cast<WDFOBJECT>(t->parent->handle);
}

NTSTATUS WdfDpcCreate(PWDF_DPC_CONFIG Config, PWDF_OBJECT_ATTRIBUTES Attributes, WDFDPC* Dpc) {
  auto& fx = Framework::Get("WdfDpcCreate");
  if (Config == nullptr || Config->EvtDpcFunc == nullptr || Dpc == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  fx.RequiredParent(Attributes, "WdfDpcCreate");
  auto dpc = std::make_shared<vx::wdf::Dpc>();
  vx::wdf::Dpc* d = dpc.get();
  d->config = *Config;
  // On failure d must not be touched again, because ownership of the object was handed over here.
  NTSTATUS status = fx.Register(std::move(dpc), Attributes, nullptr);
  if (!NT_SUCCESS(status)) return status;
  d->work.name = "wdf dpc";
  d->work.run = [d, &fx] {
    if (d->dead || (d->device != nullptr && d->device->deleting)) {
      fx.Violation("dpc callback", vx::wdf::kWdfDpcOfDeletedDevice,
                   reinterpret_cast<void*>(d->handle));
    }
    d->config.EvtDpcFunc(reinterpret_cast<WDFDPC>(d->handle));
  };
  *Dpc = reinterpret_cast<WDFDPC>(d->handle);
  return STATUS_SUCCESS;
}

BOOLEAN WdfDpcEnqueue(WDFDPC Dpc) {
  auto& fx = Framework::Get("WdfDpcEnqueue");
  auto* d = fx.As<vx::wdf::Dpc>(Dpc, vx::wdf::Kind::kDpc, "WdfDpcEnqueue");
  fx.machine.SwitchPoint("WdfDpcEnqueue");
  return fx.machine.QueueDispatch(d->work) ? TRUE : FALSE;
}

BOOLEAN WdfDpcCancel(WDFDPC Dpc, BOOLEAN Wait) {
  auto& fx = Framework::Get("WdfDpcCancel");
  auto* d = fx.As<vx::wdf::Dpc>(Dpc, vx::wdf::Kind::kDpc, "WdfDpcCancel");
  if (Wait &&
      (fx.machine.CurrentIrql() != vx::machine::kPassiveLevel || fx.machine.AtDispatchWork())) {
    fx.Violation("WdfDpcCancel", vx::wdf::kWdfWaitAtRaisedIrql, Dpc);
  }
  fx.machine.SwitchPoint("WdfDpcCancel");
  // Cancelled before the wait, so that only a callback already begun is left to wait for.
  bool removed = fx.machine.CancelDispatch(d->work);
  if (Wait) {
    // The work item is part of the DPC object, which must therefore outlive the wait.
    auto keep = fx.Keep(d);
    fx.machine.WaitDispatchIdle(d->work);
  }
  return removed ? TRUE : FALSE;
}

WDFOBJECT WdfDpcGetParentObject(WDFDPC Dpc) {
  auto& fx = Framework::Get("WdfDpcGetParentObject");
  auto* d = fx.As<vx::wdf::Dpc>(Dpc, vx::wdf::Kind::kDpc, "WdfDpcGetParentObject");
  return d->parent == nullptr ? nullptr : reinterpret_cast<WDFOBJECT>(d->parent->handle);
}
