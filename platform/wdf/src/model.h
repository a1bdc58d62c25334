// The framework's model: the class behind each handle type (on the object base of
// framework.h), the device init, and the routines the framework's source files call across each
// other. Every framework source file includes it, directly or through usb_target.h.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework.h"

namespace vx::wdf {

class Queue;
class IoTarget;

class Driver : public Object {
 public:
  Driver() : Object(Kind::kDriver) {}
  PDRIVER_OBJECT wdm = nullptr;
  std::u16string registry_path;
  WDF_DRIVER_CONFIG config{};
};

struct PreprocessEntry {
  PFN_WDFDEVICE_WDM_IRP_PREPROCESS routine = nullptr;
};

// What the add-device callback sets through WDFDEVICE_INIT before WdfDeviceCreate; the device
// keeps a copy.
struct DeviceInitData {
  Driver* driver = nullptr;
  PDEVICE_OBJECT pdo = nullptr;
  ULONG characteristics = FILE_DEVICE_SECURE_OPEN;
  ULONG device_type = FILE_DEVICE_UNKNOWN;
  bool exclusive = false;
  std::u16string sddl;
  std::u16string name;
  bool has_request_attributes = false;
  WDF_OBJECT_ATTRIBUTES request_attributes{};
  WDF_PNPPOWER_EVENT_CALLBACKS pnp{};
  WDF_FILEOBJECT_CONFIG file_config{};
  bool has_file_attributes = false;
  WDF_OBJECT_ATTRIBUTES file_attributes{};
  PreprocessEntry preprocess[IRP_MJ_MAXIMUM_FUNCTION + 1];
  WDF_DEVICE_IO_TYPE io_type = WdfDeviceIoBuffered;
};

class FileObject : public Object {
 public:
  FileObject() : Object(Kind::kFileObject) {}
  PFILE_OBJECT wdm = nullptr;
};

class WmiInstance : public Object {
 public:
  WmiInstance() : Object(Kind::kWmiInstance) {}
  GUID guid{};
  ULONG min_size = 0;
  PFN_WDF_WMI_INSTANCE_QUERY_INSTANCE query = nullptr;
};

class Device : public Object {
 public:
  Device() : Object(Kind::kDevice) {}
  void Dispose() override;

  Driver* driver = nullptr;
  PDEVICE_OBJECT fdo = nullptr;
  PDEVICE_OBJECT pdo = nullptr;
  PDEVICE_OBJECT lower = nullptr;
  DeviceInitData init;
  machine::Mutex lock;  // the framework's device lock (synchronization scope device)
  std::vector<Queue*> queues;
  Queue* default_queue = nullptr;
  Queue* dispatch_queues[IRP_MJ_MAXIMUM_FUNCTION + 1] = {};  // WdfDeviceConfigureRequestDispatching
  IoTarget* local_target = nullptr;
  std::map<PFILE_OBJECT, FileObject*> files;
  std::vector<WmiInstance*> wmi;
  std::vector<std::u16string> links;
  std::vector<std::u16string> interfaces;

  // PnP and power.
  bool started = false;
  bool in_d0 = false;
  bool idle_off = false;      // out of D0 because of idle
  bool system_sleep = false;  // out of D0 because of a system sleep state
  bool surprise_removed = false;
  bool removed = false;
  bool stoppable = true;
  bool transition = false;  // a power transition runs
  WDF_DEVICE_PNP_CAPABILITIES capabilities{};

  // Idle policy.
  bool idle_enabled = false;
  machine::Ticks idle_timeout = 0;
  DEVICE_POWER_STATE idle_state = PowerDeviceD2;
  LONG stop_idle = 0;
  machine::TimerEntry idle_timer;
  bool wake_enabled = false;

  // Requests delivered to the driver (for the removal check).
  LONG driver_requests = 0;

  bool Busy() const;
  // Called when activity may have ended: arms the idle timer when the device is idle.
  void NoteActivity();
  NTSTATUS PowerUp(WDF_POWER_DEVICE_STATE previous);
  void PowerDown(WDF_POWER_DEVICE_STATE target, ULONG stop_action);
  // Brings an idle device back to D0 (PASSIVE_LEVEL; waits).
  void WakeFromIdle();
};

class Request : public Object {
 public:
  Request() : Object(Kind::kRequest) {}
  void Dispose() override;

  PIRP irp = nullptr;  // the I/O manager's packet, or NULL for a driver-created one
  bool driver_created = false;
  WDF_REQUEST_PARAMETERS params{};
  PFILE_OBJECT file = nullptr;
  Queue* queue = nullptr;     // the queue that holds it or presented it
  bool in_queue = false;      // waiting in `queue`
  bool driver_owned = false;  // presented or retrieved, not yet completed or requeued
  bool completed = false;
  NTSTATUS status = STATUS_SUCCESS;
  ULONG_PTR information = 0;

  // Cancellation.
  PFN_WDF_REQUEST_CANCEL cancel_routine = nullptr;
  bool cancelable = false;     // marked cancelable and its IRP cancel routine still set
  bool cancel_called = false;  // its cancel routine was called since it was last marked
  bool cancel_taken = false;   // a cancellation took it while it waited in a queue

  // Power stop.
  bool stop_pending = false;  // EvtIoStop called, not yet acknowledged
  bool stop_acknowledged = false;

  // Sending to an I/O target.
  IoTarget* target = nullptr;
  bool sent = false;
  bool formatted = false;
  std::function<NTSTATUS(Request*)> submit;  // set by the format call; failure: refused
  std::function<void(Request*)> cancel;      // cancels a sent request
  PFN_WDF_REQUEST_COMPLETION_ROUTINE completion = nullptr;
  WDFCONTEXT completion_context = nullptr;
  WDF_REQUEST_COMPLETION_PARAMS completion_params{};
  WDF_USB_REQUEST_COMPLETION_PARAMS* usb_params = nullptr;
  std::unique_ptr<uint8_t[]> usb_params_storage;
  machine::TimerEntry timeout;
  bool timer_allocated = false;
  machine::Event* waiter = nullptr;
  WDFMEMORY input_memory = nullptr;
  WDFMEMORY output_memory = nullptr;
  machine::DispatchWork completion_work;
  bool timed_out = false;  // its send time-out expired and cancelled it
  bool Idle() const override {
    return !timeout.armed && !completion_work.queued && completion_work.running == 0;
  }
};

class Queue : public Object {
 public:
  Queue() : Object(Kind::kQueue) {}
  void Dispose() override;

  WDF_IO_QUEUE_CONFIG config{};
  bool power_managed = true;
  bool accepting = true;
  bool dispatching = true;
  std::deque<Request*> waiting;
  LONG driver_owned = 0;
  bool kicking = false;
  std::vector<std::pair<PFN_WDF_IO_QUEUE_STATE, WDFCONTEXT>> idle_callbacks;

  bool PowerHeld() const;
  // Adds an arriving or forwarded request; false (and the request untouched) when not accepted.
  bool Accept(Request* request, bool at_head);
  // Presents waiting requests of a dispatching queue to the driver.
  void Kick();
  // A request the queue presented left the driver (completed, forwarded, requeued).
  void Released(Request* request);
  // Cancels a waiting request (purge or IRP cancellation).
  void CancelWaiting(Request* request);
  // Cancels the waiting requests `which` selects, each once, as long as it still waits here.
  void CancelWaitingRequests(const std::function<bool(const Request*)>& which);
  void Present(Request* request);
  // The requests the queue presented or handed out that the driver still owns.
  std::vector<Request*> Owned() const;
  // Cancels the requests `which` selects: those waiting here, and those the driver took from here
  // and marked cancelable (purge, a file's clean-up). Accepting is left as it is.
  void CancelRequests(const std::function<bool(const Request*)>& which);
};

class Timer : public Object {
 public:
  Timer() : Object(Kind::kTimer) {}
  void Dispose() override;
  WDF_TIMER_CONFIG config{};
  machine::TimerEntry entry;
  machine::DispatchWork work;
  bool passive = false;       // callback at PASSIVE_LEVEL under the device lock
  bool dead = false;          // its device was deleted
  int passive_callbacks = 0;  // passive callbacks handed to a context and not yet returned
  machine::ContextId callback_context = machine::kNoContext;  // running its passive callback
  // No callback queued or running (the armed entry aside).
  bool CallbackIdle() const { return !work.queued && work.running == 0 && passive_callbacks == 0; }
  bool Idle() const override { return !entry.armed && CallbackIdle(); }
};

class Dpc : public Object {
 public:
  Dpc() : Object(Kind::kDpc) {}
  void Dispose() override;
  WDF_DPC_CONFIG config{};
  machine::DispatchWork work;
  bool dead = false;
  bool Idle() const override { return !work.queued && work.running == 0; }
};

class Memory : public Object {
 public:
  Memory() : Object(Kind::kMemory) {}
  ~Memory() override;
  void* buffer = nullptr;
  size_t size = 0;
  bool owns = false;  // pool block freed with the object
  ULONG tag = 0;
};

class StringObject : public Object {
 public:
  StringObject() : Object(Kind::kString) {}
  std::u16string text;
};

class Key : public Object {
 public:
  Key() : Object(Kind::kKey) {}
  void Dispose() override;
  HANDLE zw = nullptr;  // the kernel's key handle (not the framework handle)
};

class IoTarget : public Object {
 public:
  explicit IoTarget(Kind kind = Kind::kIoTarget) : Object(kind) {}
  void Dispose() override;
  WDF_IO_TARGET_STATE state = WdfIoTargetStarted;
  std::vector<Request*> sent;
  int completing = 0;              // completion routines of its requests running
  std::function<void()> on_start;  // continuous reader restart
  std::function<void()> on_stop;
  // Hands a formatted request to the target; false with the request's status set when refused.
  bool Send(Request* request, PWDF_REQUEST_SEND_OPTIONS options);
  // Completes a sent request: status, information, completion routine.
  void Complete(Request* request, NTSTATUS status, ULONG_PTR information);
  // Nothing sent is pending and no completion routine runs.
  bool Quiet() const { return sent.empty() && completing == 0; }
  // Kept after deletion until what was sent has completed.
  bool Idle() const override { return Quiet(); }
};

// Creates the per-request object for an IRP arriving at a device (context from the device's
// request attributes). NULL when resources ran out.
Request* CreateIoRequest(Device* device, PIRP irp);
// Cancels a request the driver owns and marked cancelable: its cancel routine runs in the
// caller's context. Nothing happens when it is not cancelable or a cancellation took it already.
void CancelDriverOwned(Request* request);
// Completes a request the I/O manager sent, with the verifier's checks.
void CompleteRequest(Request* request, NTSTATUS status, ULONG_PTR information, const char* call);
// The framework's dispatch of IRPs (after WDM pre-processing).
NTSTATUS FrameworkDispatch(Device* device, PIRP irp);
NTSTATUS DispatchPnp(Device* device, PIRP irp);
NTSTATUS DispatchPower(Device* device, PIRP irp);
Device* DeviceOfFdo(PDEVICE_OBJECT fdo);
void ReleaseFromQueue(Queue* queue, Request* request);

}  // namespace vx::wdf

// The add-device callback's device init: its settings, and the device a successful
// WdfDeviceCreate made from it (deleted again when the callback then fails).
struct WDFDEVICE_INIT {
  vx::wdf::DeviceInitData data;
  vx::wdf::Device* created = nullptr;
};
