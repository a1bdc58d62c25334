/*
 * Puts a framework driver on top of a stub bus driver and leaves its decisions to the test. Start
 * builds the device stack, Send puts an IRP in at the top, and the queue callback parks the
 * resulting request in held until the test takes or completes it. The callbacks find the bed
 * through g_bed, which the constructor sets and the destructor clears, so only one bed can be in
 * use at a time. Start must come before Send or FileEvent, since both look up the stack from pdo.
 */
#include "contract_bed.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vx::wdf::contract {
namespace {

ContractBed* g_bed = nullptr;

NTSTATUS BusDispatch(PDEVICE_OBJECT, PIRP irp) {
  UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
  NTSTATUS status =
      major == IRP_MJ_PNP || major == IRP_MJ_POWER ? STATUS_SUCCESS : STATUS_NOT_SUPPORTED;
  // The status is kept in a local because the IRP must not be touched once it has been completed.
  irp->IoStatus.Status = status;
  IofCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

void EvtIoDeviceControl(WDFQUEUE, WDFREQUEST request, size_t, size_t, ULONG) {
  ContractBed& bed = Bed();
  bed.presented++;
  bed.io_running++;
  if (bed.config.io_callback_sleep != 0) bed.machine.Sleep(bed.config.io_callback_sleep);
  // The request is added after the sleep, so while io_running shows a sleeping callback, Take
  // cannot find that request yet.
  bed.held.push_back(request);
  bed.io_running--;
}

void EvtIoStop(WDFQUEUE, WDFREQUEST request, ULONG flags) {
  ContractBed& bed = Bed();
  bed.stops++;
  bed.stop_flags.push_back(flags);
  if (bed.config.ignore_stop) return;
  if (bed.config.requeue_on_stop) {
    // Requeueing gives the request back to the queue, which can present it again, so its entry has
    // to go first. Without requeue the driver still owns it and the entry stays.
    bed.held.erase(std::find(bed.held.begin(), bed.held.end(), request));
  }
  WdfRequestStopAcknowledge(request, bed.config.requeue_on_stop);
}

void EvtIoCanceledOnQueue(WDFQUEUE, WDFREQUEST request) {
  Bed().canceled_on_queue++;
  if (Bed().on_canceled_on_queue) Bed().on_canceled_on_queue(request);
  WdfRequestComplete(request, STATUS_CANCELLED);
}

NTSTATUS EvtDeviceAdd(WDFDRIVER, PWDFDEVICE_INIT init) {
  ContractBed& bed = Bed();
  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
  attributes.ExecutionLevel = bed.config.level;
  attributes.SynchronizationScope = bed.config.scope;
  NTSTATUS status = WdfDeviceCreate(&init, &attributes, &bed.device);
  if (!NT_SUCCESS(status)) return status;

  WDF_IO_QUEUE_CONFIG config;
  WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(&config, bed.config.dispatch);
  if (bed.config.presented_limit != 0) {
    config.Settings.Parallel.NumberOfPresentedRequests = bed.config.presented_limit;
  }
  config.EvtIoDeviceControl = EvtIoDeviceControl;
  config.EvtIoStop = EvtIoStop;
  status = WdfIoQueueCreate(bed.device, &config, WDF_NO_OBJECT_ATTRIBUTES, &bed.queue);
  if (!NT_SUCCESS(status)) return status;
  // Initializing again clears the default queue's callbacks, so the manual queue gets only the one
  // set below.
  WDF_IO_QUEUE_CONFIG_INIT(&config, WdfIoQueueDispatchManual);
  config.EvtIoCanceledOnQueue = EvtIoCanceledOnQueue;
  return WdfIoQueueCreate(bed.device, &config, WDF_NO_OBJECT_ATTRIBUTES, &bed.manual);
}

}  // namespace

ContractBed& Bed() { return *g_bed; }

void AlignToMillisecond(machine::Machine& machine) {
  // At 2.3 ms the remainder is 0.3 ms and the clock runs 0.7 ms; on a whole millisecond it does
  // not move.
  machine::Ticks into = machine.Now() % machine::Milliseconds(1);
  if (into != 0) machine.RunFor(machine::Milliseconds(1) - into);
}

ContractBed::ContractBed(machine::Machine& m, Config c) : machine(m), config(c) {
  g_bed = this;
  KeInitializeSpinLock(&lock);
  bus_ = io::CreateDriverObject(u"\\Driver\\ContractBus");
  for (auto& entry : bus_->MajorFunction) entry = BusDispatch;
  driver_ = io::CreateDriverObject(u"\\Driver\\ContractTest");
  UNICODE_STRING path = RTL_CONSTANT_STRING(
      u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\ContractTest");
  WDF_DRIVER_CONFIG driver_config;
  WDF_DRIVER_CONFIG_INIT(&driver_config, EvtDeviceAdd);
  EXPECT_EQ(WdfDriverCreate(driver_, &path, WDF_NO_OBJECT_ATTRIBUTES, &driver_config, nullptr),
            STATUS_SUCCESS);
}

ContractBed::~ContractBed() {
  for (Sent& s : sent_) {
    // An IRP that has not completed still belongs to the driver stack, so it is not freed here.
    if (s.completions != 0) IoFreeIrp(s.irp);
  }
  g_bed = nullptr;
}

void ContractBed::Start() {
  UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Device\\ContractPdo");
  ASSERT_EQ(IoCreateDevice(bus_, 0, &name, FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &pdo),
            STATUS_SUCCESS);
  io::SetDeviceInstancePath(pdo, u"USB\\VID_1234&PID_5678\\CONTRACT");
  ASSERT_EQ(driver_->DriverExtension->AddDevice(driver_, pdo), STATUS_SUCCESS);
  ASSERT_EQ(io::SendPnp(pdo, IRP_MN_START_DEVICE), STATUS_SUCCESS);
}

Sent& ContractBed::Send(PFILE_OBJECT file) {
  PDEVICE_OBJECT top = IoGetAttachedDevice(pdo);
  // A deque does not move its elements when it grows at the end, so the returned reference and the
  // one in the completion lambda stay valid through later sends.
  sent_.emplace_back();
  Sent& s = sent_.back();
  s.irp = io::BuildIrp(top, IRP_MJ_DEVICE_CONTROL, 0, file);
  IoGetNextIrpStackLocation(s.irp)->Parameters.DeviceIoControl.IoControlCode = kIoctlHold;
  io::SendIrp(top, s.irp, [&s](PIRP done) {
    s.completions++;
    s.status = done->IoStatus.Status;
  });
  return s;
}

NTSTATUS ContractBed::FileEvent(UCHAR major, PFILE_OBJECT file) {
  PDEVICE_OBJECT top = IoGetAttachedDevice(pdo);
  return io::SendIrpAndWait(top, io::BuildIrp(top, major, 0, file));
}

WDFREQUEST ContractBed::Take(const Sent& sent) {
  for (auto it = held.begin(); it != held.end(); ++it) {
    if (WdfRequestWdmGetIrp(*it) == sent.irp) {
      WDFREQUEST request = *it;
      held.erase(it);
      return request;
    }
  }
  // A missing request fails the test but still returns, so callers must handle null as Complete
  // does.
  ADD_FAILURE() << "the driver does not hold that request";
  return nullptr;
}

void ContractBed::Complete(const Sent& sent, NTSTATUS status) {
  WDFREQUEST request = Take(sent);
  if (request != nullptr) WdfRequestComplete(request, status);
}

void ContractBed::CancelRoutine(WDFREQUEST request) {
  ContractBed& bed = Bed();
  KIRQL irql;
  KeAcquireSpinLock(&bed.lock, &irql);
  bed.cancels++;
  // The lock is dropped before completing, because completion can run other code that must not be
  // entered with a spin lock held. The request's entry in held is not removed here.
  KeReleaseSpinLock(&bed.lock, irql);
  WdfRequestComplete(request, STATUS_CANCELLED);
}

}  // namespace vx::wdf::contract
