// A framework driver for the contract tests of queues, timers and DPCs. The test chooses the
// default queue's dispatch type and presented-request limit and the device's execution level
// and synchronization scope. The driver keeps every request its default queue presents (the
// test completes, forwards or cancels them), counts each callback, and notes whether an I/O
// callback is running. Every IRP is sent from the calling context without waiting. Its cancel
// routine, for the requests the test marks cancelable, takes the driver's spin lock.
#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "io/host.h"
#include "machine/machine.h"
#include "wdf/wdf.h"

namespace vx::wdf::contract {

inline constexpr ULONG kIoctlHold = CTL_CODE(0x22, 0x901, METHOD_BUFFERED, FILE_ANY_ACCESS);

struct Config {
  WDF_IO_QUEUE_DISPATCH_TYPE dispatch = WdfIoQueueDispatchParallel;
  ULONG presented_limit = 0;  // parallel queues: 0 keeps the unlimited default
  WDF_EXECUTION_LEVEL level = WdfExecutionLevelInheritFromParent;
  WDF_SYNCHRONIZATION_SCOPE scope = WdfSynchronizationScopeInheritFromParent;
  machine::Ticks io_callback_sleep = 0;  // the I/O callback sleeps this long (passive callers)
  BOOLEAN requeue_on_stop = TRUE;        // EvtIoStop acknowledges with this requeue flag
  bool ignore_stop = false;              // EvtIoStop neither acknowledges nor completes
};

// An IRP the test sent and what came back.
struct Sent {
  PIRP irp = nullptr;
  int completions = 0;
  NTSTATUS status = STATUS_PENDING;
};

class ContractBed {
 public:
  explicit ContractBed(machine::Machine& machine, Config config = {});
  ~ContractBed();
  ContractBed(const ContractBed&) = delete;
  ContractBed& operator=(const ContractBed&) = delete;

  // Adds and starts the device; the fixture's checks fail the test when that fails.
  void Start();
  // Sends the hold control request, on behalf of `file` when one is given.
  Sent& Send(PFILE_OBJECT file = nullptr);
  // Sends IRP_MJ_CREATE, IRP_MJ_CLEANUP or IRP_MJ_CLOSE for `file` and returns its status.
  NTSTATUS FileEvent(UCHAR major, PFILE_OBJECT file);
  // The request of the IRP among those the driver holds; removes it from `held`.
  WDFREQUEST Take(const Sent& sent);
  // Completes a request the driver holds.
  void Complete(const Sent& sent, NTSTATUS status = STATUS_SUCCESS);
  // The driver's EvtRequestCancel: under `lock`, counts in `cancels`; completes the request with
  // STATUS_CANCELLED.
  static void CancelRoutine(WDFREQUEST request);

  machine::Machine& machine;
  Config config;
  PDEVICE_OBJECT pdo = nullptr;
  WDFDEVICE device = nullptr;
  WDFQUEUE queue = nullptr;   // the default queue
  WDFQUEUE manual = nullptr;  // a manual queue with EvtIoCanceledOnQueue

  // What the driver saw.
  std::vector<WDFREQUEST> held;  // presented by the default queue, in order
  int presented = 0;
  int io_running = 0;  // I/O callbacks running now
  int canceled_on_queue = 0;
  int stops = 0;
  std::vector<ULONG> stop_flags;
  KSPIN_LOCK lock;  // the driver's own lock
  int cancels = 0;
  // Runs in the manual queue's EvtIoCanceledOnQueue before the request is completed.
  std::function<void(WDFREQUEST)> on_canceled_on_queue;

 private:
  PDRIVER_OBJECT bus_ = nullptr;
  PDRIVER_OBJECT driver_ = nullptr;
  std::deque<Sent> sent_;
};

// The bed of the running test.
ContractBed& Bed();

// Advances the clock to the next whole millisecond, so that due times are whole milliseconds.
void AlignToMillisecond(machine::Machine& machine);

}  // namespace vx::wdf::contract
