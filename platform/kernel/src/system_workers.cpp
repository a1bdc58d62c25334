/*
 * Runs queued work items on worker contexts, started as demand grows. Queue appends to a first-in,
 * first-out list that Serve, each worker's loop, drains; both rely on free_, the count of workers
 * ready to take an item.
 */
#include "kernel/system_workers.h"

#include <algorithm>
#include <string>

namespace vx::kernel {

bool WorkerItem::RunningOn(machine::ContextId context) const {
  return std::find(running_on.begin(), running_on.end(), context) != running_on.end();
}

SystemWorkers::SystemWorkers(machine::Machine& machine) : machine_(machine) {}

bool SystemWorkers::Queue(WorkerItem& item) {
  machine_.SwitchPoint("queue work item");
  if (item.queued) return false;
  item.queued = true;
  queue_.push_back(&item);
  // The size includes the item just added: two waiting items and one free worker start another
  // worker.
  if (queue_.size() > free_) {
    ++workers_;
    machine_.Spawn("worker" + std::to_string(workers_), [this] { Serve(); });
  }
  return true;
}

bool SystemWorkers::Cancel(WorkerItem& item) {
  machine_.SwitchPoint("cancel work item");
  if (!item.queued) return false;
  queue_.erase(std::find(queue_.begin(), queue_.end(), &item));
  item.queued = false;
  return true;
}

// A worker's life: wait for work, run it at PASSIVE_LEVEL, and again, until the machine stops.
void SystemWorkers::Serve() {
  for (;;) {
    ++free_;
    // Checked again after waking, since another worker may have emptied the queue first.
    while (queue_.empty()) {
      machine_.WaitUntil([this] { return !queue_.empty(); }, machine::kInfinite, "worker idle");
    }
    --free_;
    WorkerItem* item = queue_.front();
    queue_.pop_front();
    // Cleared before the run, so the item can be queued again while it is still running.
    item->queued = false;
    const machine::ContextId self = machine_.CurrentContext();
    item->running_on.push_back(self);
    item->run();
    item->running_on.erase(std::find(item->running_on.begin(), item->running_on.end(), self));
  }
}

}  // namespace vx::kernel
