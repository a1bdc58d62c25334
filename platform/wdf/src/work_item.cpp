// Framework work items on the machine's system worker threads.
#include "kernel/system_workers.h"
#include "model.h"

namespace vx::wdf {
namespace {

// Runs a driver callback on a system worker thread. Creation copies the configuration, registers
// the object and builds the closure that the worker runs; enqueue hands the embedded worker item
// to the workers, and flush waits until that item is idle. Deletion uses the same idle test where
// waiting is possible and cancels the item otherwise. The closure and the wait conditions hold
// plain pointers to the object, so it has to outlive them.
class WorkItem : public Object {
 public:
  WorkItem() : Object(Kind::kWorkItem) {}
  void Dispose() override;
  bool Idle() const override { return item.Idle(); }
  WDF_WORKITEM_CONFIG config{};
  kernel::WorkerItem item;
  bool serialized = false;  // the callback runs under the device lock
};

kernel::SystemWorkers& Workers(Framework& fx) {
  return fx.machine.Component<kernel::SystemWorkers>();
}

WorkItem* WorkItemOf(Framework& fx, WDFWORKITEM handle, const char* call) {
  return fx.As<WorkItem>(handle, Kind::kWorkItem, call);
}

// Flushes where the caller may wait; elsewhere takes a queued run off the queue.
void WorkItem::Dispose() {
  Framework& fx = Framework::Get("work item delete");
  // A callback that deletes its own work item must not wait here: the item cannot go idle until
  // that callback returns.
  if (CanWait(fx) && !item.RunningOn(fx.machine.CurrentContext())) {
    fx.machine.WaitUntil([this] { return item.Idle(); }, machine::kInfinite, "work item delete");
  } else {
    Workers(fx).Cancel(item);
  }
}

}  // namespace
}  // namespace vx::wdf

using vx::wdf::Framework;

NTSTATUS WdfWorkItemCreate(PWDF_WORKITEM_CONFIG Config, PWDF_OBJECT_ATTRIBUTES Attributes,
                           WDFWORKITEM* WorkItem) {
  auto& fx = Framework::Get("WdfWorkItemCreate");
  if (Config == nullptr || Config->EvtWorkItemFunc == nullptr || WorkItem == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  *WorkItem = nullptr;
  // No default parent is passed to Register below, unlike the wait lock's driver, so the
  // attributes are checked for one first.
  fx.RequiredParent(Attributes, "WdfWorkItemCreate");
  auto owned = std::make_shared<vx::wdf::WorkItem>();
  vx::wdf::WorkItem* w = owned.get();
  w->config = *Config;
  NTSTATUS status = fx.Register(std::move(owned), Attributes, nullptr);
  if (!NT_SUCCESS(status)) return status;
  // Worked out after Register because it depends on the object's device, level and scope. A
  // passive-level item with device scope is serialized if the configuration asks for it; without a
  // device the test stops early and it is not.
  w->serialized = Config->AutomaticSerialization && w->device != nullptr &&
                  fx.LevelOf(w) == WdfExecutionLevelPassive &&
                  fx.ScopeOf(w) == WdfSynchronizationScopeDevice;
  w->item.name = "wdf work item";
  w->item.run = [w] {
    // The scope spans the callback, so a serialized item holds the device lock until the callback
    // returns.
    vx::wdf::CallbackScope scope(w->device, w->serialized);
    w->config.EvtWorkItemFunc(reinterpret_cast<WDFWORKITEM>(w->handle));
  };
  *WorkItem = reinterpret_cast<WDFWORKITEM>(w->handle);
  return STATUS_SUCCESS;
}

void WdfWorkItemEnqueue(WDFWORKITEM WorkItem) {
  auto& fx = Framework::Get("WdfWorkItemEnqueue");
  vx::wdf::WorkItem* w = vx::wdf::WorkItemOf(fx, WorkItem, "WdfWorkItemEnqueue");
  vx::wdf::Workers(fx).Queue(w->item);
}

void WdfWorkItemFlush(WDFWORKITEM WorkItem) {
  auto& fx = Framework::Get("WdfWorkItemFlush");
  vx::wdf::WorkItem* w = vx::wdf::WorkItemOf(fx, WorkItem, "WdfWorkItemFlush");
  if (!vx::wdf::CanWait(fx)) {
    fx.Violation("WdfWorkItemFlush", vx::wdf::kWdfWaitAtRaisedIrql, WorkItem);
  }
  // Waiting from inside the item's own callback could never end, since the item stays busy until
  // that callback returns.
  if (w->item.RunningOn(fx.machine.CurrentContext())) {
    fx.Violation("WdfWorkItemFlush", vx::wdf::kWdfFlushFromOwnCallback, WorkItem);
  }
  fx.machine.SwitchPoint("WdfWorkItemFlush");
  // Held until the function returns, because the wait condition reads w each time it is checked
  // and other contexts run meanwhile.
  auto keep = fx.Keep(w);
  fx.machine.WaitUntil([w] { return w->item.Idle(); }, vx::machine::kInfinite, "work item flush");
}

WDFOBJECT WdfWorkItemGetParentObject(WDFWORKITEM WorkItem) {
  auto& fx = Framework::Get("WdfWorkItemGetParentObject");
  vx::wdf::WorkItem* w = vx::wdf::WorkItemOf(fx, WorkItem, "WdfWorkItemGetParentObject");
  // An object without a parent gives a null handle.
  return w->parent == nullptr ? nullptr : reinterpret_cast<WDFOBJECT>(w->parent->handle);
}
