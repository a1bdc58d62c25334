// The system worker threads of a machine (a machine component): passive-level contexts that run
// queued work in the order it was queued. A worker is added whenever work waits and no worker is
// free, so that work that blocks does not hold up the work queued after it. Host-side: the
// framework's work items run on them.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "machine/machine.h"

namespace vx::kernel {

// Work for a system worker thread. The owner keeps it alive while it is queued or running.
struct WorkerItem {
  std::function<void()> run;
  const char* name = "work item";
  // Bookkeeping of SystemWorkers; owners only read these.
  bool queued = false;
  std::vector<machine::ContextId> running_on;  // the workers running it now
  bool Idle() const { return !queued && running_on.empty(); }
  bool RunningOn(machine::ContextId context) const;
};

class SystemWorkers {
 public:
  explicit SystemWorkers(machine::Machine& machine);
  SystemWorkers(const SystemWorkers&) = delete;
  SystemWorkers& operator=(const SystemWorkers&) = delete;

  // Queues the item (from a context at any level up to DISPATCH_LEVEL). False when it is already
  // queued: it runs once for both. Work queued again while it runs runs again afterwards.
  bool Queue(WorkerItem& item);
  // Takes a queued item off the queue. False when it was not queued.
  bool Cancel(WorkerItem& item);

 private:
  void Serve();

  machine::Machine& machine_;
  std::deque<WorkerItem*> queue_;
  unsigned workers_ = 0;
  unsigned free_ = 0;  // workers waiting for work
};

}  // namespace vx::kernel
