/*
 * Drives the serial request engine with requests whose only work is to let device timers run. An
 * entry point fills the request context and calls SerialStartOrQueue with its kind's queue, slot
 * and start routine. Start arms the timers; data arrival, time-out and cancel then compete to
 * finish the request through SerialTryToCompleteCurrent, which is handed the routines for moving
 * on to the next one. The kinds live in a global table and reach the test through one global
 * pointer, so one EngineKinds can exist at a time. The EngineKinds methods issue requests as
 * applications do and record how they ended.
 */
#include "engine_kinds.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "chip/chip.h"

namespace vx::driver::test {
namespace {

// Framework callbacks get no pointer to the test object and find it here. Port() and the kinds
// dereference it unchecked, so it must be set whenever a request or timer can run.
EngineKinds* g_kinds = nullptr;

// Indexes g_kind and serves as the template argument of the routines, so the order must match the
// rows of that table.
enum KindIndex { kRead = 0, kWrite = 1, kKindCount = 2 };

// What a started request does: its data arrives after data_ms, its total timer runs timeout_ms;
// a queue-size request is a resize, done at once.
struct Plan {
  ULONG data_ms = 0;
  ULONG timeout_ms = 0;
  ULONG bytes = 0;
  bool resize = false;
};

// The transfer fields describe one request at a time and are read only after transfer has been
// found equal to the request in the slot.
struct Kind {
  WDFREQUEST SERIAL_DEVICE_EXTENSION::*slot;
  WDFQUEUE SERIAL_DEVICE_EXTENSION::*queue;
  PSERIAL_GET_NEXT_ROUTINE get_next;
  WDFTIMER total_timer = nullptr;
  WDFTIMER data_timer = nullptr;
  // The transfer side: the request whose data is on its way, when it arrives, and since when.
  WDFREQUEST transfer = nullptr;
  // Interrupt time in units of 100 nanoseconds, as is data_due; one millisecond is 10,000 units.
  ULONGLONG started_at = 0;
  ULONGLONG data_due = 0;
  Plan plan;
};

// The write kind's get-next: the write accounting of the transmit path, then the engine's own.
void GetNextWrite(WDFREQUEST* CurrentOpRequest, WDFQUEUE QueueToProcess, WDFREQUEST* NewRequest,
                  BOOLEAN CompleteCurrent, PSERIAL_DEVICE_EXTENSION Extension) {
  // Read before the engine's get-next runs, because that call is given the slot to move on and the
  // finished request may be gone afterwards.
  PREQUEST_CONTEXT context = SerialGetRequestContext(*CurrentOpRequest);
  // Finishing a 5-byte write takes 5 off the total; a request of another type in this queue takes
  // off 1.
  Extension->TotalCharsQueued -=
      context->RequestType == WdfRequestTypeWrite ? static_cast<LONG>(context->Length) : 1;
  SerialGetNextRequest(CurrentOpRequest, QueueToProcess, NewRequest, CompleteCurrent, Extension);
}

Kind g_kind[kKindCount] = {
    {&SERIAL_DEVICE_EXTENSION::CurrentReadRequest, &SERIAL_DEVICE_EXTENSION::ReadQueue,
     SerialGetNextRequest},
    {&SERIAL_DEVICE_EXTENSION::CurrentWriteRequest, &SERIAL_DEVICE_EXTENSION::WriteQueue,
     GetNextWrite},
};

PSERIAL_DEVICE_EXTENSION Port() { return g_kinds->port; }

Plan PlanOf(PREQUEST_CONTEXT context) {
  Plan plan;
  // The type is tested first because a write's buffer holds plain data, not a record. A 5-byte
  // write gets 5 ms, 5 bytes and no time-out.
  if (context->RequestType == WdfRequestTypeWrite) {
    plan.data_ms = context->Length;
    plan.bytes = context->Length;
  } else if (context->ControlCode == IOCTL_SERIAL_XOFF_COUNTER) {
    plan.data_ms = 1;
    plan.bytes = 1;
    plan.timeout_ms = static_cast<const SERIAL_XOFF_COUNTER*>(context->Buffer)->Timeout;
  } else if (context->ControlCode == IOCTL_SERIAL_SET_QUEUE_SIZE) {
    plan.resize = true;
  } else {
    const auto* request = static_cast<const EngineRequest*>(context->Buffer);
    plan.data_ms = request->data_ms;
    plan.timeout_ms = request->timeout_ms;
    plan.bytes = request->bytes;
  }
  return plan;
}

// Notes a finish the kind asks of the engine for the slot's request. PortLock held.
void Note(WDFREQUEST request, NTSTATUS status) {
  // An entry is a finish asked for, not a completion: a cancel and a time-out that meet the same
  // request add one each. An empty slot adds none.
  if (request != nullptr) g_kinds->releases.push_back({request, status});
}

template <int K>
void Start(PSERIAL_DEVICE_EXTENSION ext);

// Takes the current request back from the transfer side. PortLock held.
template <int K>
void Grab(PSERIAL_DEVICE_EXTENSION ext) {
  Kind& k = g_kind[K];
  WDFREQUEST request = ext->*k.slot;
  PREQUEST_CONTEXT context = SerialGetRequestContext(request);
  // Returns when the data has already arrived or was never due. RefTransfer is set only for a plan
  // with data, so the division below cannot be by zero.
  if (k.transfer != request || (context->Refs & RefTransfer) == 0) return;
  (void)WdfTimerStop(k.data_timer, FALSE);
  // Capped at the planned duration, so that a late data timer cannot yield more bytes than the
  // plan has.
  const ULONGLONG elapsed = std::min(KeQueryInterruptTime() - k.started_at,
                                     static_cast<ULONGLONG>(k.plan.data_ms) * 10'000);
  // The share is rounded down: 4 bytes due over 8 ms and taken back after 3 ms give 4 * 30,000 /
  // 80,000 = 1.
  context->Information = k.plan.bytes * elapsed / (static_cast<ULONGLONG>(k.plan.data_ms) * 10'000);
  // The timer was stopped without waiting, so its callback may already be waiting for PortLock.
  // Clearing the reference and the transfer makes that callback return without finishing anything.
  context->Refs &= ~RefTransfer;
  k.transfer = nullptr;
}

// Runs as the registered cancel routine, and is called directly by Start when the cancel came
// before the registration. It takes PortLock itself, so the caller must not hold it.
template <int K>
void Cancel(WDFREQUEST request) {
  Kind& k = g_kind[K];
  PSERIAL_DEVICE_EXTENSION ext = Port();
  KIRQL irql;
  KeAcquireSpinLock(&ext->PortLock, &irql);
  // A mismatch is only recorded; the finish below still acts on whatever the slot holds.
  if (ext->*k.slot != request) g_kinds->faults.push_back("a cancel routine met another request");
  Note(ext->*k.slot, STATUS_CANCELLED);
  // The engine takes over the held lock together with irql. No caller here releases it or touches
  // the request after this call.
  SerialTryToCompleteCurrent(ext, Grab<K>, irql, STATUS_CANCELLED, &(ext->*k.slot), ext->*k.queue,
                             nullptr, k.total_timer, Start<K>, k.get_next, RefCancel);
}

template <int K>
void TimedOut(WDFTIMER) {
  Kind& k = g_kind[K];
  PSERIAL_DEVICE_EXTENSION ext = Port();
  KIRQL irql;
  // The callback is told the timer, not the request, so under the lock it acts on the request now
  // in the slot.
  KeAcquireSpinLock(&ext->PortLock, &irql);
  Note(ext->*k.slot, STATUS_TIMEOUT);
  SerialTryToCompleteCurrent(ext, Grab<K>, irql, STATUS_TIMEOUT, &(ext->*k.slot), ext->*k.queue,
                             nullptr, k.total_timer, Start<K>, k.get_next, RefTotalTimer);
}

// The transfer side completes: the data of the current request has arrived.
template <int K>
void DataArrived(WDFTIMER) {
  Kind& k = g_kind[K];
  PSERIAL_DEVICE_EXTENSION ext = Port();
  KIRQL irql;
  KeAcquireSpinLock(&ext->PortLock, &irql);
  // Suppose a request due at 5 ms is taken back and the next one starts at 5 ms with 4 ms of data.
  // A late firing for the first then sees a due time of 9 ms and returns.
  WDFREQUEST request = ext->*k.slot;
  // A firing left over from a request taken back meanwhile finds nothing of its own.
  if (request == nullptr || k.transfer != request || KeQueryInterruptTime() < k.data_due ||
      (SerialGetRequestContext(request)->Refs & RefTransfer) == 0) {
    KeReleaseSpinLock(&ext->PortLock, irql);
    return;
  }
  SerialGetRequestContext(request)->Information = k.plan.bytes;
  k.transfer = nullptr;
  Note(request, STATUS_SUCCESS);
  // No grab routine is passed, since the transfer has just ended and there is nothing to take
  // back.
  SerialTryToCompleteCurrent(ext, nullptr, irql, STATUS_SUCCESS, &(ext->*k.slot), ext->*k.queue,
                             nullptr, k.total_timer, Start<K>, k.get_next, RefTransfer);
}

// Must be entered without PortLock. Clearing the references, registering the cancel routine and
// arming the timers happen under one hold of the lock, so a cancel or timer that fires at once
// waits until the request is fully set up.
template <int K>
void Start(PSERIAL_DEVICE_EXTENSION ext) {
  Kind& k = g_kind[K];
  KIRQL irql;
  if (g_kinds->cancel_before_mark) {
    // Cleared before the cancel, so the flag affects one start only.
    g_kinds->cancel_before_mark = false;
    KeAcquireSpinLock(&ext->PortLock, &irql);
    WDFREQUEST request = ext->*k.slot;
    // IoCancelIrp is called with the lock free, because a cancel routine takes PortLock.
    KeReleaseSpinLock(&ext->PortLock, irql);
    if (request != nullptr) (void)IoCancelIrp(WdfRequestWdmGetIrp(request));
  }
  KeAcquireSpinLock(&ext->PortLock, &irql);
  WDFREQUEST request = ext->*k.slot;
  // The request may have been finished before this start got the lock; then nothing is started or
  // counted.
  if (request == nullptr) {
    KeReleaseSpinLock(&ext->PortLock, irql);
    return;
  }
  g_kinds->starts++;
  PREQUEST_CONTEXT context = SerialGetRequestContext(request);
  // Cleared before the registration and timers below add their own references.
  context->Refs = 0;
  const Plan plan = PlanOf(context);
  if (plan.resize) {
    // The resize takes the new buffer; the test kind has no receive buffer to swap it with.
    SerialFreePool(context->NewRxBuffer);
    context->NewRxBuffer = nullptr;
    Note(request, STATUS_SUCCESS);
    // Reference 0 fits here: neither the cancel routine nor a timer has been set for a resize.
    SerialTryToCompleteCurrent(ext, nullptr, irql, STATUS_SUCCESS, &(ext->*k.slot), ext->*k.queue,
                               nullptr, k.total_timer, Start<K>, k.get_next, 0);
    return;
  }
  // A cancel that came before the registration will not call the routine, so Start does it, after
  // releasing the lock that Cancel takes.
  if (SerialSetCancelRoutine(request, Cancel<K>) == STATUS_CANCELLED) {
    KeReleaseSpinLock(&ext->PortLock, irql);
    if (g_kinds->flush_before_cancel) {
      g_kinds->flush_before_cancel = false;
      SerialFlushQueueAndRestart(ext->*k.queue, &(ext->*k.slot));
    }
    Cancel<K>(request);
    return;
  }
  // WdfTimerStart returns TRUE when the timer was already queued, so the reference is added only
  // when this call queued it.
  if (plan.timeout_ms != 0 &&
      !WdfTimerStart(k.total_timer, WDF_REL_TIMEOUT_IN_MS(plan.timeout_ms))) {
    context->Refs |= RefTotalTimer;
  }
  k.plan = plan;
  k.started_at = KeQueryInterruptTime();
  // With data_ms 0 there is no transfer reference and no data timer, so only a time-out, a cancel
  // or a flush can end the request.
  if (plan.data_ms != 0) {
    context->Refs |= RefTransfer;
    k.transfer = request;
    k.data_due = k.started_at + static_cast<ULONGLONG>(plan.data_ms) * 10'000;
    (void)WdfTimerStart(k.data_timer, WDF_REL_TIMEOUT_IN_MS(plan.data_ms));
  }
  KeReleaseSpinLock(&ext->PortLock, irql);
}

// The purge kind: flushes the read kind, then finishes.
void StartPurge(PSERIAL_DEVICE_EXTENSION ext) {
  KIRQL irql;
  KeAcquireSpinLock(&ext->PortLock, &irql);
  WDFREQUEST request = ext->CurrentPurgeRequest;
  if (request != nullptr) SerialGetRequestContext(request)->Refs = 0;
  // The flush needs the lock free, because the read kind's cancel and start routines take it.
  KeReleaseSpinLock(&ext->PortLock, irql);
  if (request == nullptr) return;
  g_kinds->starts++;
  SerialFlushQueueAndRestart(ext->ReadQueue, &ext->CurrentReadRequest);
  KeAcquireSpinLock(&ext->PortLock, &irql);
  // The slot is read again, since the lock was free during the flush.
  Note(ext->CurrentPurgeRequest, STATUS_SUCCESS);
  SerialTryToCompleteCurrent(ext, nullptr, irql, STATUS_SUCCESS, &ext->CurrentPurgeRequest,
                             ext->PurgeQueue, nullptr, nullptr, StartPurge, SerialGetNextRequest,
                             0);
}

// ---- Entry points of the test queue ----

void EvtIoWrite(WDFQUEUE, WDFREQUEST request, size_t length) {
  PSERIAL_DEVICE_EXTENSION ext = Port();
  PREQUEST_CONTEXT context = SerialGetRequestContext(request);
  // PlanOf and GetNextWrite recognize a write by this type and rely on Length, so both are set
  // before the request is handed to the engine.
  context->RequestType = WdfRequestTypeWrite;
  if (!NT_SUCCESS(SerialCompleteIfError(ext, request))) return;
  context->Length = static_cast<ULONG>(length);
  NTSTATUS status = WdfRequestRetrieveInputBuffer(request, length, &context->Buffer, nullptr);
  if (!NT_SUCCESS(status)) {
    SerialCompleteRequest(request, status, 0);
    return;
  }
  SerialStartOrQueue(ext, request, ext->WriteQueue, &ext->CurrentWriteRequest, Start<kWrite>);
}

void EvtIoDeviceControl(WDFQUEUE queue, WDFREQUEST request, size_t output, size_t input,
                        ULONG code) {
  PSERIAL_DEVICE_EXTENSION ext = Port();
  PREQUEST_CONTEXT context = SerialGetRequestContext(request);
  context->RequestType = WdfRequestTypeDeviceControl;
  if (!NT_SUCCESS(SerialCompleteIfError(ext, request))) return;
  size_t minimum = 0;
  switch (code) {
    case kIoctlEngineRequest:
      minimum = sizeof(EngineRequest);
      break;
    case IOCTL_SERIAL_SET_QUEUE_SIZE:
      minimum = sizeof(SERIAL_QUEUE_SIZE);
      break;
    case IOCTL_SERIAL_XOFF_COUNTER:
      minimum = sizeof(SERIAL_XOFF_COUNTER);
      break;
    case kIoctlEnginePurge:
      // A purge carries no input record, so it leaves before the buffer is fetched.
      SerialStartOrQueue(ext, request, ext->PurgeQueue, &ext->CurrentPurgeRequest, StartPurge);
      return;
    default:
      SerialEvtIoDeviceControl(queue, request, output, input, code);
      return;
  }
  // A buffer shorter than the code's record fails here, which lets later code cast it to that
  // record.
  NTSTATUS status = WdfRequestRetrieveInputBuffer(request, minimum, &context->Buffer, nullptr);
  if (!NT_SUCCESS(status)) {
    SerialCompleteRequest(request, status, 0);
    return;
  }
  if (code == IOCTL_SERIAL_XOFF_COUNTER) {
    SerialStartOrQueue(ext, request, ext->WriteQueue, &ext->CurrentWriteRequest, Start<kWrite>);
    return;
  }
  if (code == IOCTL_SERIAL_SET_QUEUE_SIZE) {
    context->ControlCode = code;
    // Allocated before queueing, so a shortage is reported at once and Start has no allocation
    // that can fail.
    context->NewRxBuffer =
        SerialAllocatePool(static_cast<const SERIAL_QUEUE_SIZE*>(context->Buffer)->InSize);
    if (context->NewRxBuffer == nullptr) {
      SerialCompleteRequest(request, STATUS_INSUFFICIENT_RESOURCES, 0);
      return;
    }
  }
  SerialStartOrQueue(ext, request, ext->ReadQueue, &ext->CurrentReadRequest, Start<kRead>);
}

void EvtIoInternalDeviceControl(WDFQUEUE queue, WDFREQUEST request, size_t output, size_t input,
                                ULONG code) {
  PSERIAL_DEVICE_EXTENSION ext = Port();
  SerialGetRequestContext(request)->RequestType = WdfRequestTypeDeviceControlInternal;
  if (!NT_SUCCESS(SerialCompleteIfError(ext, request))) return;
  SerialEvtIoInternalDeviceControl(queue, request, output, input, code);
}

template <int K>
void CreateTimers(PSERIAL_DEVICE_EXTENSION port) {
  Kind& k = g_kind[K];
  // The table outlives a test, so a transfer left from an earlier machine is dropped here.
  k.transfer = nullptr;
  for (auto [timer, callback] :
       {std::pair{&k.total_timer, &TimedOut<K>}, std::pair{&k.data_timer, &DataArrived<K>}}) {
    WDF_TIMER_CONFIG config;
    WDF_TIMER_CONFIG_INIT(&config, callback);
    // The callbacks synchronize through PortLock instead of the framework's own serialization.
    config.AutomaticSerialization = FALSE;
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    // The device owns the timers, which therefore last beyond the EngineKinds object.
    attributes.ParentObject = port->Device;
    EXPECT_EQ(WdfTimerCreate(&config, &attributes, timer), STATUS_SUCCESS);
  }
}

}  // namespace

EngineKinds& Kinds() { return *g_kinds; }

EngineKinds::EngineKinds(machine::Machine& m, PSERIAL_DEVICE_EXTENSION p) : machine(m), port(p) {
  // Set first, because the queue created below can call entry points that use it.
  g_kinds = this;
  CreateTimers<kRead>(port);
  CreateTimers<kWrite>(port);
  WDF_IO_QUEUE_CONFIG config;
  // Parallel dispatch presents requests without waiting for earlier ones, leaving the
  // one-at-a-time order to the engine's slots and manual queues.
  WDF_IO_QUEUE_CONFIG_INIT(&config, WdfIoQueueDispatchParallel);
  config.EvtIoWrite = EvtIoWrite;
  config.EvtIoDeviceControl = EvtIoDeviceControl;
  config.EvtIoInternalDeviceControl = EvtIoInternalDeviceControl;
  config.EvtIoStop = SerialEvtIoStop;
  config.EvtIoResume = SerialEvtIoResume;
  config.EvtIoCanceledOnQueue = SerialEvtCanceledOnQueue;
  WDFQUEUE queue = nullptr;
  EXPECT_EQ(WdfIoQueueCreate(port->Device, &config, WDF_NO_OBJECT_ATTRIBUTES, &queue),
            STATUS_SUCCESS);
  for (WDF_REQUEST_TYPE type :
       {WdfRequestTypeWrite, WdfRequestTypeDeviceControl, WdfRequestTypeDeviceControlInternal}) {
    EXPECT_EQ(WdfDeviceConfigureRequestDispatching(port->Device, queue, type), STATUS_SUCCESS);
  }
}

// The queue and timers stay with the device, so requests must have ended before this runs.
EngineKinds::~EngineKinds() { g_kinds = nullptr; }

io::UserFileRef EngineKinds::Open() {
  io::UserFileRef file;
  EXPECT_EQ(io::OpenUserFile(u"\\??\\COM3", io::kFileGenericRead | io::kFileGenericWrite,
                             io::CallerIdentity::kUser, &file),
            STATUS_SUCCESS);
  return file;
}

Issued& EngineKinds::Record(ULONG code, EngineRequest plan) {
  // Each record has its own allocation, so references and the pointers held by completions survive
  // growth of the vector. Ids count from 1.
  issued.push_back(std::make_unique<Issued>());
  Issued& record = *issued.back();
  record.id = static_cast<int>(issued.size());
  record.code = code;
  record.plan = plan;
  record.issuer = machine.CurrentContext();
  record.issued_at = machine.Now();
  return record;
}

void EngineKinds::Send(const io::UserFileRef& file, Issued& record, const void* input,
                       ULONG input_length, bool write) {
  Issued* r = &record;
  machine::Machine* m = &machine;
  auto done = [r, m](const io::UserCompletion& c) {
    r->completions++;
    r->status = c.status;
    r->information = c.information;
    r->done_at = m->Now();
    if (r->on_done) r->on_done();
  };
  // The completion may run before this assignment, so code in on_done must not rely on
  // dispatch_status.
  r->dispatch_status =
      write ? io::UserWrite(file, input, input_length, 0, done)
            : io::UserDeviceControl(file, r->code, input, input_length, nullptr, 0, done);
}

Issued& EngineKinds::Request(const io::UserFileRef& file, EngineRequest plan) {
  Issued& record = Record(kIoctlEngineRequest, plan);
  // Sends the record's copy of the plan, which lives as long as the record does.
  Send(file, record, &record.plan, sizeof(record.plan), false);
  return record;
}

Issued& EngineKinds::Write(const io::UserFileRef& file, ULONG bytes) {
  // Shared by all writes, so bytes must not exceed 65,536.
  static const std::vector<uint8_t> data(1 << 16, 0x5A);
  Issued& record = Record(0, {.data_ms = bytes, .bytes = bytes});
  Send(file, record, data.data(), bytes, true);
  return record;
}

Issued& EngineKinds::Control(const io::UserFileRef& file, ULONG code, const void* input,
                             ULONG input_length) {
  Issued& record = Record(code, {});
  Send(file, record, input, input_length, false);
  return record;
}

Issued& EngineKinds::RequestFrom(const io::UserFileRef& file, EngineRequest plan) {
  Issued* record = nullptr;
  // Join waits for the issuing context, not for the request, which may still be pending on return.
  // It also keeps the captured locals valid.
  machine.Join(machine.Spawn("app request", [&] { record = &Request(file, plan); }));
  return *record;
}

Issued& EngineKinds::WriteFrom(const io::UserFileRef& file, ULONG bytes) {
  Issued* record = nullptr;
  machine.Join(machine.Spawn("app write", [&] { record = &Write(file, bytes); }));
  return *record;
}

Issued& EngineKinds::ControlFrom(const io::UserFileRef& file, ULONG code,
                                 std::vector<uint8_t> input) {
  Issued* record = nullptr;
  machine.Join(machine.Spawn("app control", [&] {
    record = &Control(file, code, input.data(), static_cast<ULONG>(input.size()));
  }));
  return *record;
}

void EngineKinds::Cancel(const io::UserFileRef& file, const Issued& record) {
  // Cancelling goes by issuer, so other requests that the same context has pending on the file are
  // cancelled too.
  machine.Join(
      machine.Spawn("app cancel", [&] { (void)io::CancelUserRequests(file, record.issuer); }));
}

// Unlike TimedOut, this path adds no entry to releases.
BOOLEAN EngineKinds::TimeOutRead(WDFREQUEST request) {
  BOOLEAN finished = FALSE;
  machine.Join(machine.Spawn("stop", [&] {
    Kind& k = g_kind[kRead];
    finished =
        SerialTimeOutCurrentRequest(port, request, Grab<kRead>, &port->CurrentReadRequest,
                                    port->ReadQueue, k.total_timer, Start<kRead>, k.get_next);
  }));
  return finished;
}

}  // namespace vx::driver::test
