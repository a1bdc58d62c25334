#include "test_driver.h"

#include <cstdio>
#include <cstring>

#include "kernel/text.h"

namespace vx::wdf::test {

WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(DeviceContext, GetContext);

namespace {

// Bits of DeviceContext::refs, one for each path that may still come for the current request. A
// request with data starts at 0x1 | 0x2 | 0x4 = 7, one without at 3, and TryComplete completes it
// only at 0.
constexpr ULONG kRefCancel = 0x1;
constexpr ULONG kRefTimer = 0x2;
constexpr ULONG kRefData = 0x4;

// Framework callbacks get no bed argument, so they find it here. There is one slot: constructing a
// second bed replaces the first.
TestBed* g_bed = nullptr;
ULONG g_device_count = 0;

// Serves every major function of the bus driver. PnP and power IRPs succeed at once, which lets
// the stack above start and change power. The status is kept in a local because the IRP must not
// be touched after it is completed.
NTSTATUS BusDispatch(PDEVICE_OBJECT, PIRP irp) {
  UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
  NTSTATUS status =
      major == IRP_MJ_PNP || major == IRP_MJ_POWER ? STATUS_SUCCESS : STATUS_NOT_SUPPORTED;
  irp->IoStatus.Status = status;
  IofCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Finishes the current request once nothing holds it; called with the lock held, releases it.
void TryComplete(DeviceContext* ctx, NTSTATUS status, KIRQL irql) {
  // An empty slot means another path has already finished the request, so a late caller has only
  // the lock to release.
  WDFREQUEST request = ctx->current;
  if (request == nullptr) {
    KeReleaseSpinLock(&ctx->lock, irql);
    return;
  }
  // Unmarking fails once cancellation has begun. The cancel bit then stays set and CancelCurrent,
  // which still has to run, finishes the request. Example: the timer fires with refs 3 and clears
  // 0x2; a successful unmark leaves 0 and completes with STATUS_TIMEOUT, a failed one leaves 1 for
  // CancelCurrent.
  if ((ctx->refs & kRefCancel) && !g_bed->options.complete_while_cancelable) {
    ctx->unmark_status = WdfRequestUnmarkCancelable(request);
    if (NT_SUCCESS(ctx->unmark_status)) ctx->refs &= ~kRefCancel;
  }
  if (g_bed->options.complete_while_cancelable) ctx->refs = 0;
  // Somebody still holds the request. The final status is that of the path that drops the last
  // bit, not of the first one to arrive.
  if (ctx->refs != 0) {
    KeReleaseSpinLock(&ctx->lock, irql);
    return;
  }
  // The slot is emptied under the lock, so that later paths see null, and the request is completed
  // after the release because completion calls out to other code.
  ctx->current = nullptr;
  KeReleaseSpinLock(&ctx->lock, irql);
  WdfRequestCompleteWithInformation(request, status, 0);
}

void TimerFired(WDFTIMER timer) {
  // The timer's parent is the device, as set in EvtDeviceAdd, which is how the callback gets to
  // the context.
  DeviceContext* ctx = GetContext(WdfTimerGetParentObject(timer));
  KIRQL irql;
  KeAcquireSpinLock(&ctx->lock, &irql);
  if (g_bed->options.broken_completion) {
    WDFREQUEST request = ctx->timed_request;
    ctx->timed_request = nullptr;
    KeReleaseSpinLock(&ctx->lock, irql);
    if (request != nullptr) {
      WdfRequestUnmarkCancelable(request);
      WdfRequestCompleteWithInformation(request, STATUS_TIMEOUT, 0);
    }
    return;
  }
  ctx->refs &= ~kRefTimer;
  TryComplete(ctx, STATUS_TIMEOUT, irql);
}

void DataArrived(DeviceContext* ctx) {
  KIRQL irql;
  KeAcquireSpinLock(&ctx->lock, &irql);
  if (g_bed->options.broken_completion) {
    WdfTimerStop(ctx->timer, FALSE);
    ctx->refs &= ~kRefTimer;  // wrong: the timer may already be on its way
  } else if (WdfTimerStop(ctx->timer, FALSE)) {
    // TRUE from the stop means the timer was still queued and its callback will not run, so its
    // bit is dropped on its behalf. On FALSE the bit stays for TimerFired to drop.
    ctx->refs &= ~kRefTimer;
  }
  ctx->refs &= ~kRefData;
  TryComplete(ctx, STATUS_SUCCESS, irql);
}

void CancelCurrent(WDFREQUEST request) {
  DeviceContext* ctx = GetContext(WdfIoQueueGetDevice(WdfRequestGetIoQueue(request)));
  KIRQL irql;
  KeAcquireSpinLock(&ctx->lock, &irql);
  ctx->cancels_seen++;
  // The framework has already taken the request out of its cancelable state to make this call, so
  // the bit goes without an unmark.
  ctx->refs &= ~kRefCancel;
  if (WdfTimerStop(ctx->timer, FALSE)) ctx->refs &= ~kRefTimer;
  TryComplete(ctx, STATUS_CANCELLED, irql);
}

void EvtIoRead(WDFQUEUE queue, WDFREQUEST request, size_t length) {
  DeviceContext* ctx = GetContext(WdfIoQueueGetDevice(queue));
  ctx->reads_seen++;
  // Leaves the timer running past the end of the read, with no current request behind it.
  if (g_bed->options.leave_timer_armed) WdfTimerStart(ctx->timer, WDF_REL_TIMEOUT_IN_SEC(1));
  PVOID buffer;
  NTSTATUS status = WdfRequestRetrieveOutputBuffer(request, length, &buffer, nullptr);
  if (NT_SUCCESS(status)) std::memset(buffer, 0xAB, length);
  WdfRequestCompleteWithInformation(request, status, NT_SUCCESS(status) ? length : 0);
}

void EvtIoDeviceControl(WDFQUEUE queue, WDFREQUEST request, size_t, size_t, ULONG code) {
  DeviceContext* ctx = GetContext(WdfIoQueueGetDevice(queue));
  if (code == kIoctlNeedsFour) {
    PVOID buffer;
    // The 4 is the least length accepted: a shorter output buffer fails here, and the sender gets
    // that status with 0 bytes.
    NTSTATUS status = WdfRequestRetrieveOutputBuffer(request, 4, &buffer, nullptr);
    if (NT_SUCCESS(status)) std::memcpy(buffer, "\x01\x02\x03\x04", 4);
    WdfRequestCompleteWithInformation(request, status, NT_SUCCESS(status) ? 4 : 0);
    return;
  }
  if (code == kIoctlPark) {
    // After a successful forward the request belongs to the manual queue, so only a failed forward
    // is completed here.
    NTSTATUS status = WdfRequestForwardToIoQueue(request, ctx->manual);
    if (!NT_SUCCESS(status)) WdfRequestComplete(request, status);
    return;
  }
  if (code == kIoctlCurrent) {
    PVOID input;
    // A nonzero first input byte asks for a data arrival; a missing input buffer counts as zero.
    bool with_data = NT_SUCCESS(WdfRequestRetrieveInputBuffer(request, 1, &input, nullptr)) &&
                     *static_cast<UCHAR*>(input) != 0;
    KIRQL irql;
    KeAcquireSpinLock(&ctx->lock, &irql);
    // The slot and all the bits are set before the request is marked cancelable and the timer
    // started, since either step can bring a callback that reads them.
    ctx->current = request;
    ctx->timed_request = request;
    ctx->refs = kRefCancel | kRefTimer | (with_data ? kRefData : 0);
    // Marking can call CancelCurrent at once for a request that is already cancelled, and
    // CancelCurrent takes this same lock.
    KeReleaseSpinLock(&ctx->lock, irql);
    WdfRequestMarkCancelable(request, CancelCurrent);
    WdfTimerStart(ctx->timer, WDF_REL_TIMEOUT_IN_MS(10));
    if (with_data) {
      machine::Machine& m = g_bed->machine;
      TestBed* bed = g_bed;
      // The data is set for 10 ms, like the timer, so the two paths meet. The event runs after
      // this function has returned, hence the captures by value. The bed has a single data_work,
      // enough for one pending arrival.
      bed->data_work.run = [ctx] { DataArrived(ctx); };
      m.ScheduleEvent(m.Now() + machine::Milliseconds(10),
                      [&m, bed] { m.QueueDispatch(bed->data_work); });
    }
    return;
  }
  WdfRequestComplete(request, STATUS_INVALID_DEVICE_REQUEST);
}

void EvtIoStop(WDFQUEUE, WDFREQUEST request, ULONG flags) {
  if (g_bed->options.keep_on_stop) {
    WdfRequestStopAcknowledge(request, FALSE);
    return;
  }
  // A cancelable request has to be unmarked before it is given back. STATUS_CANCELLED means the
  // cancel callback owns it now, so it is not acknowledged here.
  if ((flags & WdfRequestStopRequestCancelable) &&
      WdfRequestUnmarkCancelable(request) == STATUS_CANCELLED) {
    return;
  }
  // TRUE puts the request back in its queue, to be presented again when the device returns to D0.
  WdfRequestStopAcknowledge(request, TRUE);
}

// A parked request cancelled in the manual queue still has to be completed by the driver; the
// framework has already set its status.
void EvtCanceledOnQueue(WDFQUEUE, WDFREQUEST request) {
  WdfRequestComplete(request, WdfRequestGetStatus(request));
}

NTSTATUS PreprocessFlush(WDFDEVICE device, PIRP irp) {
  GetContext(device)->flushes_seen++;
  // The flush ends here and does not reach a queue, so status and information must be set before
  // completion.
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = 0;
  IofCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

NTSTATUS PreprocessRead(WDFDEVICE device, PIRP irp) {
  (void)device;
  // The skip lets the framework receive the IRP at the same stack location, so the read goes on to
  // EvtIoRead as if it had not been intercepted.
  IoSkipCurrentIrpStackLocation(irp);
  return WdfDeviceWdmDispatchPreprocessedIrp(device, irp);
}

NTSTATUS EvtD0Entry(WDFDEVICE device, WDF_POWER_DEVICE_STATE) {
  GetContext(device)->d0_entries++;
  return STATUS_SUCCESS;
}

NTSTATUS EvtD0Exit(WDFDEVICE device, WDF_POWER_DEVICE_STATE target) {
  GetContext(device)->d0_exits++;
  GetContext(device)->last_exit_target = target;
  return STATUS_SUCCESS;
}

NTSTATUS EvtSelfManagedIoSuspend(WDFDEVICE device) {
  GetContext(device)->io_suspends++;
  return STATUS_SUCCESS;
}

NTSTATUS EvtSelfManagedIoRestart(WDFDEVICE device) {
  GetContext(device)->io_restarts++;
  return STATUS_SUCCESS;
}

NTSTATUS EvtDeviceAdd(WDFDRIVER, PWDFDEVICE_INIT init) {
  // Everything set through init has to come before WdfDeviceCreate, which consumes it on success.
  WdfDeviceInitSetExclusive(init, TRUE);
  WDF_PNPPOWER_EVENT_CALLBACKS power;
  WDF_PNPPOWER_EVENT_CALLBACKS_INIT(&power);
  power.EvtDeviceD0Entry = EvtD0Entry;
  power.EvtDeviceD0Exit = EvtD0Exit;
  power.EvtDeviceSelfManagedIoSuspend = EvtSelfManagedIoSuspend;
  power.EvtDeviceSelfManagedIoRestart = EvtSelfManagedIoRestart;
  WdfDeviceInitSetPnpPowerEventCallbacks(init, &power);
  WdfDeviceInitSetDeviceType(init, FILE_DEVICE_SERIAL_PORT);
  WdfDeviceInitAssignWdmIrpPreprocessCallback(init, PreprocessFlush, IRP_MJ_FLUSH_BUFFERS, nullptr,
                                              0);
  WdfDeviceInitAssignWdmIrpPreprocessCallback(init, PreprocessRead, IRP_MJ_READ, nullptr, 0);
  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, DeviceContext);
  attributes.ExecutionLevel = WdfExecutionLevelPassive;
  attributes.SynchronizationScope = WdfSynchronizationScopeDevice;
  WDFDEVICE device;
  NTSTATUS status;
  ULONG n;
  // A taken name makes the next number be tried: with WdfTest0 in use the second pass asks for
  // WdfTest1. After a failed create init is still valid, so it can be used again.
  do {
    n = g_device_count++;
    char text[64];
    std::snprintf(text, sizeof text, "\\Device\\WdfTest%u", n);
    std::u16string name = kernel::Utf8ToUtf16(text);
    // UNICODE_STRING lengths are in bytes, two for each UTF-16 unit: the 16 characters of
    // \Device\WdfTest0 give 32.
    UNICODE_STRING uname{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2),
                         name.data()};
    status = WdfDeviceInitAssignName(init, &uname);
    if (!NT_SUCCESS(status)) return status;
    status = WdfDeviceCreate(&init, &attributes, &device);
  } while (status == STATUS_OBJECT_NAME_COLLISION);
  if (!NT_SUCCESS(status)) return status;
  DeviceContext* ctx = GetContext(device);
  ctx->number = n;
  KeInitializeSpinLock(&ctx->lock);

  WDF_IO_QUEUE_CONFIG config;
  WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(&config, WdfIoQueueDispatchParallel);
  config.EvtIoRead = EvtIoRead;
  config.EvtIoDeviceControl = EvtIoDeviceControl;
  config.EvtIoStop = EvtIoStop;
  status = WdfIoQueueCreate(device, &config, WDF_NO_OBJECT_ATTRIBUTES, nullptr);
  if (!NT_SUCCESS(status)) return status;
  WDF_IO_QUEUE_CONFIG_INIT(&config, WdfIoQueueDispatchManual);
  config.EvtIoStop = EvtIoStop;
  config.EvtIoCanceledOnQueue = EvtCanceledOnQueue;
  status = WdfIoQueueCreate(device, &config, WDF_NO_OBJECT_ATTRIBUTES, &ctx->manual);
  if (!NT_SUCCESS(status)) return status;

  if (g_bed->options.idle_timeout_ms != 0) {
    WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS idle;
    WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS_INIT(&idle, IdleUsbSelectiveSuspend);
    idle.IdleTimeout = g_bed->options.idle_timeout_ms;
    status = WdfDeviceAssignS0IdleSettings(device, &idle);
    if (!NT_SUCCESS(status)) return status;
  }

  WDF_TIMER_CONFIG timer;
  WDF_TIMER_CONFIG_INIT(&timer, TimerFired);
  // The device's callbacks are serialized at passive level; without automatic serialization the
  // timer runs at DISPATCH_LEVEL outside that, and the context's spin lock is what orders it
  // against them.
  timer.AutomaticSerialization = FALSE;
  WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
  attributes.ParentObject = device;
  return WdfTimerCreate(&timer, &attributes, &ctx->timer);
}

}  // namespace

TestBed* Current() { return g_bed; }

TestBed::TestBed(machine::Machine& m, Options o) : machine(m), options(o) {
  g_bed = this;
  g_device_count = 0;
  bus_ = io::CreateDriverObject(u"\\Driver\\TestBus");
  for (auto& entry : bus_->MajorFunction) entry = BusDispatch;
  driver_ = io::CreateDriverObject(u"\\Driver\\WdfTest");
  std::u16string path = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\WdfTest";
  UNICODE_STRING upath{static_cast<USHORT>(path.size() * 2), static_cast<USHORT>(path.size() * 2),
                       path.data()};
  WDF_DRIVER_CONFIG config;
  WDF_DRIVER_CONFIG_INIT(&config, EvtDeviceAdd);
  WdfDriverCreate(driver_, &upath, WDF_NO_OBJECT_ATTRIBUTES, &config, nullptr);
  // Read and Ioctl both use this as their system buffer, so the lengths given to them must fit in
  // 4096 bytes.
  buffer_.resize(4096);
}

TestBed::~TestBed() { g_bed = nullptr; }

NTSTATUS TestBed::AddDevice() {
  // Static, so the numbers go on from one bed to the next and the names do not repeat within a
  // process.
  static int pdo_number = 0;
  std::u16string name = kernel::Utf8ToUtf16("\\Device\\TestPdo" + std::to_string(pdo_number++));
  UNICODE_STRING uname{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2),
                       name.data()};
  NTSTATUS status = IoCreateDevice(bus_, 0, &uname, FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &pdo_);
  if (!NT_SUCCESS(status)) return status;
  // \Device\TestPdo has 15 characters, so the rest is the number: \Device\TestPdo3 becomes
  // SERIAL3.
  io::SetDeviceInstancePath(pdo_, u"USB\\VID_1234&PID_5678\\SERIAL" + name.substr(15));
  status = driver_->DriverExtension->AddDevice(driver_, pdo_);
  if (!NT_SUCCESS(status)) return status;
  return io::SendPnp(pdo_, IRP_MN_START_DEVICE);
}

WDFDEVICE TestBed::device() const { return WdfWdmDeviceGetWdfDeviceHandle(top()); }
DeviceContext* TestBed::context() const { return GetContext(device()); }

NTSTATUS TestBed::Read(ULONG length, ULONG_PTR* information) {
  PIRP irp = io::BuildIrp(top(), IRP_MJ_READ, 0);
  irp->AssociatedIrp.SystemBuffer = buffer_.data();
  // The sender fills the next stack location, which becomes the driver's current one when the IRP
  // is sent.
  IoGetNextIrpStackLocation(irp)->Parameters.Read.Length = length;
  NTSTATUS status = io::SendIrpAndWait(top(), irp);
  if (information != nullptr) *information = irp->IoStatus.Information;
  IoFreeIrp(irp);
  return status;
}

NTSTATUS TestBed::Ioctl(ULONG code, ULONG in, ULONG out, ULONG_PTR* information) {
  PIRP irp = io::BuildIrp(top(), IRP_MJ_DEVICE_CONTROL, 0);
  // Input and output share this buffer, so the input bytes are whatever an earlier request left
  // there.
  irp->AssociatedIrp.SystemBuffer = buffer_.data();
  auto& p = IoGetNextIrpStackLocation(irp)->Parameters.DeviceIoControl;
  p.IoControlCode = code;
  p.InputBufferLength = in;
  p.OutputBufferLength = out;
  NTSTATUS status = io::SendIrpAndWait(top(), irp);
  if (information != nullptr) *information = irp->IoStatus.Information;
  IoFreeIrp(irp);
  return status;
}

NTSTATUS TestBed::Flush() {
  PIRP irp = io::BuildIrp(top(), IRP_MJ_FLUSH_BUFFERS, 0);
  NTSTATUS status = io::SendIrpAndWait(top(), irp);
  IoFreeIrp(irp);
  return status;
}

PIRP TestBed::StartIoctl(ULONG code, int* completions, NTSTATUS* status, UCHAR input) {
  PIRP irp = io::BuildIrp(top(), IRP_MJ_DEVICE_CONTROL, 0);
  // The bed keeps the system buffer: a run stopped by a bug check never completes the IRP.
  ioctl_buffers_.push_back(std::vector<uint8_t>(8, 0));
  ioctl_buffers_.back()[0] = input;
  irp->AssociatedIrp.SystemBuffer = ioctl_buffers_.back().data();
  auto& p = IoGetNextIrpStackLocation(irp)->Parameters.DeviceIoControl;
  p.IoControlCode = code;
  p.InputBufferLength = 1;
  // The caller's counter and status must stay alive until the IRP completes.
  io::SendIrp(top(), irp, [completions, status](PIRP done) {
    ++*completions;
    *status = done->IoStatus.Status;
  });
  return irp;
}

}  // namespace vx::wdf::test
