// Framework work items: the level and thread their callback runs on, one run for enqueues while
// queued, flushing, serialization with the device's I/O callbacks, and what deleting the work
// item's parent does to a queued or running callback.
#include <gtest/gtest.h>

#include <functional>

#include "contract_bed.h"
#include "test_support/bugcheck_matchers.h"
#include "wdf/verifier_codes.h"

namespace vx::wdf::contract {

// What a work item's callback saw, kept by the test so that it outlives the work item.
struct WorkSeen {
  int runs = 0;
  KIRQL irql = HIGH_LEVEL;
  bool at_dispatch_work = true;
  machine::ContextId context = machine::kNoContext;
  int io_running = -1;         // I/O callbacks of the device running when it started
  machine::Ticks started = 0;  // the last run
  bool finished = false;       // the last run returned
  // What the callback does.
  machine::Ticks sleep = 0;
  bool enqueue_once_more = false;  // the first run queues the work item again
  bool flush_itself = false;
};

// The work item's context: where its callback reports.
struct WorkContext {
  WorkSeen* seen;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(WorkContext, GetWorkContext);

namespace {

using machine::Milliseconds;
using machine::Ticks;

void WorkRan(WDFWORKITEM item) {
  WorkSeen* seen = GetWorkContext(item)->seen;
  machine::Machine& m = Bed().machine;
  seen->runs++;
  seen->finished = false;
  seen->irql = KeGetCurrentIrql();
  seen->at_dispatch_work = m.AtDispatchWork();
  seen->context = m.CurrentContext();
  seen->io_running = Bed().io_running;
  seen->started = m.Now();
  if (seen->enqueue_once_more) {
    seen->enqueue_once_more = false;
    WdfWorkItemEnqueue(item);
  }
  if (seen->flush_itself) WdfWorkItemFlush(item);
  if (seen->sleep != 0) m.Sleep(seen->sleep);
  seen->finished = true;
}

WDFWORKITEM MakeWorkItem(WDFOBJECT parent, WorkSeen& seen, BOOLEAN serialized = TRUE) {
  WDF_WORKITEM_CONFIG config;
  WDF_WORKITEM_CONFIG_INIT(&config, WorkRan);
  config.AutomaticSerialization = serialized;
  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, WorkContext);
  attributes.ParentObject = parent;
  WDFWORKITEM item = nullptr;
  EXPECT_EQ(WdfWorkItemCreate(&config, &attributes, &item), STATUS_SUCCESS);
  if (item != nullptr) GetWorkContext(item)->seen = &seen;
  return item;
}

// Runs `body` at DISPATCH_LEVEL on a processor and lets the machine run until idle.
void AtDispatch(machine::Machine& m, std::function<void()> body) {
  machine::DispatchWork work;
  work.run = std::move(body);
  m.QueueDispatch(work);
  m.RunUntilIdle();
}

TEST(WdfWorkItem, RunsAtPassiveLevelOnASystemWorkerOnceForEnqueuesWhileQueued) {
  machine::Machine m;
  ContractBed bed(m);
  bed.Start();
  WorkSeen seen;
  WDFWORKITEM item = MakeWorkItem(bed.device, seen);
  EXPECT_EQ(WdfWorkItemGetParentObject(item), static_cast<WDFOBJECT>(bed.device));

  AtDispatch(m, [item] {
    for (int i = 0; i < 3; ++i) WdfWorkItemEnqueue(item);
  });
  EXPECT_EQ(seen.runs, 1);
  EXPECT_EQ(seen.irql, PASSIVE_LEVEL);
  EXPECT_FALSE(seen.at_dispatch_work);
  EXPECT_EQ(m.ContextName(seen.context).rfind("worker", 0), 0u) << m.ContextName(seen.context);

  WdfWorkItemEnqueue(item);
  WdfWorkItemEnqueue(item);
  m.RunUntilIdle();
  EXPECT_EQ(seen.runs, 2);
  EXPECT_EQ(seen.irql, PASSIVE_LEVEL);

  // Queued again by its own callback while it runs: it runs again.
  seen.enqueue_once_more = true;
  WdfWorkItemEnqueue(item);
  m.RunUntilIdle();
  EXPECT_EQ(seen.runs, 4);
}

// The callback sleeps 5 ms; the flush starts with the callback neither queued nor running,
// queued, or running for 1 ms.
TEST(WdfWorkItem, FlushReturnsOnceAQueuedOrRunningCallbackHasReturned) {
  enum class State { kIdle, kQueued, kRunning };
  struct Case {
    State state;
    int runs;
    Ticks returns;  // after the enqueue
  };
  for (Case c : {Case{State::kIdle, 0, 0}, Case{State::kQueued, 1, Milliseconds(5)},
                 Case{State::kRunning, 1, Milliseconds(5)}}) {
    SCOPED_TRACE(static_cast<int>(c.state));
    machine::Machine m;
    ContractBed bed(m);
    bed.Start();
    WorkSeen seen;
    seen.sleep = Milliseconds(5);
    WDFWORKITEM item = MakeWorkItem(bed.device, seen);
    Ticks t0 = m.Now();
    if (c.state != State::kIdle) WdfWorkItemEnqueue(item);
    if (c.state == State::kRunning) {
      m.RunFor(Milliseconds(1));
      ASSERT_EQ(seen.runs, 1);
      ASSERT_FALSE(seen.finished);
    }
    WdfWorkItemFlush(item);
    EXPECT_EQ(seen.runs, c.runs);
    EXPECT_EQ(seen.finished, c.runs != 0);
    EXPECT_EQ(m.Now(), t0 + c.returns);
  }
}

TEST(WdfWorkItem, FlushAtDispatchLevelOrFromItsOwnCallbackStopsTheRun) {
  for (bool own_callback : {false, true}) {
    SCOPED_TRACE(own_callback ? "own callback" : "dispatch level");
    machine::Machine m;
    ContractBed bed(m);
    bed.Start();
    WorkSeen seen;
    seen.flush_itself = own_callback;
    WDFWORKITEM item = MakeWorkItem(bed.device, seen);
    auto report = vx::test::ExpectBugCheck([&] {
      if (own_callback) {
        WdfWorkItemEnqueue(item);
        m.RunUntilIdle();
      } else {
        AtDispatch(m, [item] { WdfWorkItemFlush(item); });
      }
    });
    EXPECT_EQ(report.code, machine::bugcheck::kWdfViolation);
    EXPECT_EQ(report.args[0], own_callback ? kWdfFlushFromOwnCallback : kWdfWaitAtRaisedIrql);
  }
}

// With a device whose callbacks run at PASSIVE_LEVEL, the I/O callback runs for 5 ms right after
// the work item was queued.
TEST(WdfWorkItem, AutomaticSerializationRunsTheCallbackOnlyBetweenIoCallbacks) {
  struct Case {
    WDF_SYNCHRONIZATION_SCOPE scope;
    BOOLEAN serialized;
    int io_running;
    Ticks starts;  // after the enqueue
  };
  for (Case c : {Case{WdfSynchronizationScopeDevice, TRUE, 0, Milliseconds(5)},
                 Case{WdfSynchronizationScopeDevice, FALSE, 1, 0},
                 Case{WdfSynchronizationScopeNone, TRUE, 1, 0}}) {
    SCOPED_TRACE(::testing::Message() << "scope " << c.scope << ", serialized " << +c.serialized);
    machine::Machine m;
    ContractBed bed(m, {.level = WdfExecutionLevelPassive,
                        .scope = c.scope,
                        .io_callback_sleep = Milliseconds(5)});
    bed.Start();
    WorkSeen seen;
    WDFWORKITEM item = MakeWorkItem(bed.device, seen, c.serialized);
    Ticks t0 = m.Now();
    WdfWorkItemEnqueue(item);
    bed.Send();  // the I/O callback runs (and sleeps) in this context
    m.RunUntilIdle();
    ASSERT_EQ(seen.runs, 1);
    EXPECT_EQ(seen.io_running, c.io_running);
    EXPECT_EQ(seen.started, t0 + c.starts);
  }
}

// The callback sleeps 5 ms; the work item's parent is a memory object of the device. Deleted at
// PASSIVE_LEVEL, the parent takes the work item with it only once a queued or running callback
// has returned; deleted at DISPATCH_LEVEL, where nothing may wait, a queued callback never runs.
TEST(WdfWorkItem, DeletingItsParentFlushesItAtPassiveLevelAndCancelsItAtDispatchLevel) {
  enum class Delete { kPassiveQueued, kPassiveRunning, kDispatchQueued };
  struct Case {
    Delete when;
    int runs;       // when the delete returned
    Ticks returns;  // after the enqueue
  };
  for (Case c :
       {Case{Delete::kPassiveQueued, 1, Milliseconds(5)},
        Case{Delete::kPassiveRunning, 1, Milliseconds(5)}, Case{Delete::kDispatchQueued, 0, 0}}) {
    SCOPED_TRACE(static_cast<int>(c.when));
    machine::Machine m;
    ContractBed bed(m);
    bed.Start();
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    attributes.ParentObject = bed.device;
    WDFMEMORY parent = nullptr;
    ASSERT_EQ(WdfMemoryCreate(&attributes, NonPagedPoolNx, 0, 16, &parent, nullptr),
              STATUS_SUCCESS);
    WorkSeen seen;
    seen.sleep = Milliseconds(5);
    WDFWORKITEM item = MakeWorkItem(parent, seen);
    Ticks t0 = m.Now();
    Ticks returned = 0;
    int runs_at_return = -1;
    auto delete_parent = [&] {
      WdfObjectDelete(parent);
      returned = m.Now();
      runs_at_return = seen.runs;
    };
    if (c.when == Delete::kDispatchQueued) {
      AtDispatch(m, [&] {
        WdfWorkItemEnqueue(item);
        delete_parent();
      });
    } else {
      WdfWorkItemEnqueue(item);
      if (c.when == Delete::kPassiveRunning) {
        m.RunFor(Milliseconds(1));
        ASSERT_EQ(seen.runs, 1);
        ASSERT_FALSE(seen.finished);
      }
      delete_parent();
    }
    EXPECT_EQ(returned, t0 + c.returns);
    EXPECT_EQ(runs_at_return, c.runs);
    EXPECT_EQ(seen.finished, c.runs != 0);
    m.RunUntilIdle();
    EXPECT_EQ(seen.runs, c.runs);  // nothing ran after the delete
  }
}

TEST(WdfWorkItem, DeletedFromItsOwnCallbackTheDeleteReturns) {
  machine::Machine m;
  ContractBed bed(m);
  bed.Start();
  static bool deleted;
  deleted = false;
  WDF_WORKITEM_CONFIG config;
  WDF_WORKITEM_CONFIG_INIT(&config, [](WDFWORKITEM item) {
    WdfObjectDelete(item);
    deleted = true;
  });
  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
  attributes.ParentObject = bed.device;
  WDFWORKITEM item;
  ASSERT_EQ(WdfWorkItemCreate(&config, &attributes, &item), STATUS_SUCCESS);
  WdfWorkItemEnqueue(item);
  m.RunUntilIdle();
  EXPECT_TRUE(deleted);
}

}  // namespace
}  // namespace vx::wdf::contract
