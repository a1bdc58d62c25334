// IRPs arriving at a framework device: requests, file objects and the default queue.
#include "model.h"

namespace vx::wdf {
namespace {

// The IRP may be freed as soon as it is completed, so the status goes in first and callers must
// not touch the IRP afterwards.
void CompleteIrp(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IofCompleteRequest(irp, IO_NO_INCREMENT);
}

// Says whether callbacks concerning this object are to be serialized at device scope; the answer
// goes to CallbackScope.
bool Synchronized(Framework& fx, Object* object) {
  return fx.ScopeOf(object) == WdfSynchronizationScopeDevice;
}

NTSTATUS DispatchCreate(Device* device, PIRP irp) {
  Framework& fx = Framework::Get("create");
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  if (device->removed || device->surprise_removed) {
    CompleteIrp(irp, STATUS_NO_SUCH_DEVICE, 0);
    return STATUS_NO_SUCH_DEVICE;
  }
  auto file = std::make_shared<FileObject>();
  FileObject* f = file.get();
  f->wdm = location->FileObject;
  f->framework_owned = true;
  // The attributes are copied so that the parent can be cleared without altering the device's
  // stored settings. The device is passed to Register instead.
  WDF_OBJECT_ATTRIBUTES attributes = device->init.file_attributes;
  attributes.ParentObject = nullptr;
  NTSTATUS status = fx.Register(std::move(file),
                                device->init.has_file_attributes ? &attributes : nullptr, device);
  if (!NT_SUCCESS(status)) {
    CompleteIrp(irp, status, 0);
    return status;
  }
  // Cleanup, close and a failed create find the framework's file object through this map. An open
  // without a WDM file object gets no entry.
  if (f->wdm != nullptr) device->files[f->wdm] = f;
  PFN_WDF_DEVICE_FILE_CREATE create = device->init.file_config.EvtDeviceFileCreate;
  // A driver that gave no create callback has nothing to decide, so the open succeeds at once.
  if (create == nullptr) {
    CompleteIrp(irp, STATUS_SUCCESS, 0);
    return STATUS_SUCCESS;
  }
  Request* request = CreateIoRequest(device, irp);
  if (request == nullptr) {
    CompleteIrp(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // A create request goes straight to the callback without passing through a queue, so ownership
  // has to be marked here.
  request->driver_owned = true;
  // Must come before the callback, because the driver may complete the request inside it and the
  // IRP would then be gone.
  IoMarkIrpPending(irp);
  {
    CallbackScope scope(device, Synchronized(fx, f));
    create(reinterpret_cast<WDFDEVICE>(device->handle),
           reinterpret_cast<WDFREQUEST>(request->handle),
           reinterpret_cast<WDFFILEOBJECT>(f->handle));
  }
  // An IRP marked pending must be answered with STATUS_PENDING, even when the callback has already
  // completed it.
  return STATUS_PENDING;
}

NTSTATUS DispatchFileEvent(Device* device, PIRP irp, bool close) {
  Framework& fx = Framework::Get("file event");
  PFILE_OBJECT wdm = IoGetCurrentIrpStackLocation(irp)->FileObject;
  auto it = device->files.find(wdm);
  // A file that is not in the map causes no error: the callbacks are skipped and the IRP still
  // succeeds.
  if (it != device->files.end()) {
    FileObject* f = it->second;
    PFN_WDF_FILE_CLOSE callback =
        close ? device->init.file_config.EvtFileClose : device->init.file_config.EvtFileCleanup;
    if (callback != nullptr) {
      CallbackScope scope(device, Synchronized(fx, f));
      callback(reinterpret_cast<WDFFILEOBJECT>(f->handle));
    }
    // After EvtFileCleanup the framework cancels the file's requests in every queue of the
    // device, those still waiting and those the driver holds cancelable; IRP_MJ_CLOSE follows
    // once the driver has completed the rest.
    if (!close) {
      // The loop walks a copy of the list, so a change to the device's queues during cancellation
      // cannot break the iteration.
      for (Queue* queue : std::vector<Queue*>(device->queues))
        queue->CancelRequests([wdm](const Request* r) { return r->file == wdm; });
    }
    if (close) {
      // The entry goes before the object is deleted, so no lookup can find a file object that is
      // on its way out.
      device->files.erase(it);
      fx.Delete(f);
    }
  }
  CompleteIrp(irp, STATUS_SUCCESS, 0);
  return STATUS_SUCCESS;
}

// A default handler accepts any major function, and without one the matching specific handler must
// exist. A queue with only EvtIoRead takes reads and turns writes away.
bool HasCallbackFor(const WDF_IO_QUEUE_CONFIG& c, UCHAR major) {
  if (c.EvtIoDefault != nullptr) return true;
  switch (major) {
    case IRP_MJ_READ:
      return c.EvtIoRead != nullptr;
    case IRP_MJ_WRITE:
      return c.EvtIoWrite != nullptr;
    case IRP_MJ_DEVICE_CONTROL:
      return c.EvtIoDeviceControl != nullptr;
    case IRP_MJ_INTERNAL_DEVICE_CONTROL:
      return c.EvtIoInternalDeviceControl != nullptr;
    default:
      return false;
  }
}

}  // namespace

// Wraps an IRP in a request and copies its stack parameters into the driver's view. When
// registration fails it returns null and leaves the IRP uncompleted, so the caller must complete
// it.
Request* CreateIoRequest(Device* device, PIRP irp) {
  Framework& fx = Framework::Get("request");
  auto request = std::make_shared<Request>();
  Request* r = request.get();
  r->irp = irp;
  r->framework_owned = true;
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  WDF_REQUEST_PARAMETERS_INIT(&r->params);
  r->params.MinorFunction = location->MinorFunction;
  // The cast relies on request types having the same numeric values as the IRP major codes; a read
  // is 3 in both.
  r->params.Type = static_cast<WDF_REQUEST_TYPE>(location->MajorFunction);
  r->file = location->FileObject;
  switch (location->MajorFunction) {
    case IRP_MJ_CREATE:
      r->params.Parameters.Create.SecurityContext = location->Parameters.Create.SecurityContext;
      r->params.Parameters.Create.Options = location->Parameters.Create.Options;
      r->params.Parameters.Create.FileAttributes = location->Parameters.Create.FileAttributes;
      r->params.Parameters.Create.ShareAccess = location->Parameters.Create.ShareAccess;
      break;
    case IRP_MJ_READ:
      r->params.Parameters.Read.Length = location->Parameters.Read.Length;
      r->params.Parameters.Read.Key = location->Parameters.Read.Key;
      r->params.Parameters.Read.DeviceOffset = location->Parameters.Read.ByteOffset.QuadPart;
      break;
    case IRP_MJ_WRITE:
      r->params.Parameters.Write.Length = location->Parameters.Write.Length;
      r->params.Parameters.Write.Key = location->Parameters.Write.Key;
      r->params.Parameters.Write.DeviceOffset = location->Parameters.Write.ByteOffset.QuadPart;
      break;
    case IRP_MJ_DEVICE_CONTROL:
    case IRP_MJ_INTERNAL_DEVICE_CONTROL:
      r->params.Parameters.DeviceIoControl.OutputBufferLength =
          location->Parameters.DeviceIoControl.OutputBufferLength;
      r->params.Parameters.DeviceIoControl.InputBufferLength =
          location->Parameters.DeviceIoControl.InputBufferLength;
      r->params.Parameters.DeviceIoControl.IoControlCode =
          location->Parameters.DeviceIoControl.IoControlCode;
      r->params.Parameters.DeviceIoControl.Type3InputBuffer =
          location->Parameters.DeviceIoControl.Type3InputBuffer;
      break;
    default:
      r->params.Parameters.Others.Arg1 = location->Parameters.Others.Argument1;
      r->params.Parameters.Others.Arg2 = location->Parameters.Others.Argument2;
      break;
  }
  WDF_OBJECT_ATTRIBUTES attributes = device->init.request_attributes;
  attributes.ParentObject = nullptr;
  NTSTATUS status = fx.Register(
      std::move(request), device->init.has_request_attributes ? &attributes : nullptr, device);
  if (!NT_SUCCESS(status)) return nullptr;
  // Links the IRP back to its request. CompleteRequest clears the slot before it gives the IRP up.
  irp->Tail.Overlay.DriverContext[0] = r;
  // Paired with the decrement in CompleteRequest. The count rises only after registration has
  // succeeded, so a failed request does not disturb it.
  device->driver_requests++;
  return r;
}

// Ends a request: checks that the driver may complete it, releases it from its queue, retires the
// object and only then completes the IRP. The order matters because the IRP may vanish on
// completion.
void CompleteRequest(Request* r, NTSTATUS status, ULONG_PTR information, const char* call) {
  Framework& fx = Framework::Get(call);
  if (r->driver_created) fx.Violation(call, kWdfRequestNotOwned, HandleOf(r));
  if (r->in_queue) fx.Violation(call, kWdfRequestNotOwned, HandleOf(r));
  // A cancel routine still set on the IRP means cancellation could run at the same time as this
  // completion, so the driver must first make the request uncancelable.
  if (r->cancelable && r->irp != nullptr && r->irp->CancelRoutine != nullptr) {
    fx.Violation(call, kWdfCompletedWhileCancelable, HandleOf(r));
  }
  if (fx.machine.CurrentIrql() > machine::kDispatchLevel) {
    fx.machine.BugCheck(machine::bugcheck::kIrqlNotLessOrEqual, call, fx.machine.CurrentIrql());
  }
  r->completed = true;
  r->status = status;
  r->information = information;
  r->cancelable = false;
  Device* device = r->device;
  // The queue is told while driver_owned is still set, and only for requests that the driver
  // really held.
  if (r->driver_owned && r->queue != nullptr) r->queue->Released(r);
  r->driver_owned = false;
  // A failed open gets no cleanup or close IRP, so its file object has to be removed here or it
  // would stay in the map.
  if (r->params.Type == WdfRequestTypeCreate && !NT_SUCCESS(status) && device != nullptr) {
    auto it = device->files.find(r->file);
    if (it != device->files.end()) {
      FileObject* f = it->second;
      device->files.erase(it);
      fx.Delete(f);
    }
  }
  // The IRP is taken out of the request before the request is retired, so the retired object no
  // longer refers to it.
  PIRP irp = r->irp;
  r->irp = nullptr;
  if (device != nullptr) device->driver_requests--;
  fx.Retire(r, kWdfRequestUsedAfterCompletion);
  if (irp != nullptr) {
    irp->Tail.Overlay.DriverContext[0] = nullptr;
    CompleteIrp(irp, status, information);
  }
  // This may have been the last request keeping the device busy, so the idle countdown is
  // reconsidered.
  if (device != nullptr) device->NoteActivity();
}

NTSTATUS FrameworkDispatch(Device* device, PIRP irp) {
  Framework& fx = Framework::Get("dispatch");
  UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
  switch (major) {
    case IRP_MJ_PNP:
      return DispatchPnp(device, irp);
    case IRP_MJ_POWER:
      return DispatchPower(device, irp);
    case IRP_MJ_CREATE:
      return DispatchCreate(device, irp);
    case IRP_MJ_CLEANUP:
      return DispatchFileEvent(device, irp, false);
    case IRP_MJ_CLOSE:
      return DispatchFileEvent(device, irp, true);
    case IRP_MJ_SYSTEM_CONTROL:
      // Skipping the stack location lets the lower device see the same parameters. A device with
      // nothing below it must complete the IRP itself.
      if (device->lower != nullptr) {
        IoSkipCurrentIrpStackLocation(irp);
        return IofCallDriver(device->lower, irp);
      }
      CompleteIrp(irp, STATUS_NOT_SUPPORTED, 0);
      return STATUS_NOT_SUPPORTED;
    default:
      break;
  }
  // The test sits below the switch, so PnP, power, cleanup and close IRPs still get through on a
  // removed device; they are needed to wind it down.
  if (device->removed || device->surprise_removed) {
    CompleteIrp(irp, STATUS_NO_SUCH_DEVICE, 0);
    return STATUS_NO_SUCH_DEVICE;
  }
  // A queue assigned to this major function takes precedence over the default queue.
  Queue* queue = device->dispatch_queues[major] != nullptr ? device->dispatch_queues[major]
                                                           : device->default_queue;
  // A manual queue keeps any request for the driver to retrieve.
  if (queue == nullptr || (queue->config.DispatchType != WdfIoQueueDispatchManual &&
                           !HasCallbackFor(queue->config, major))) {
    CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  bool zero = (major == IRP_MJ_READ && location->Parameters.Read.Length == 0) ||
              (major == IRP_MJ_WRITE && location->Parameters.Write.Length == 0);
  // Unless the queue asks for them, zero-length reads and writes succeed here without the driver
  // seeing them.
  if (zero && !queue->config.AllowZeroLengthRequests) {
    CompleteIrp(irp, STATUS_SUCCESS, 0);
    return STATUS_SUCCESS;
  }
  Request* request = CreateIoRequest(device, irp);
  if (request == nullptr) {
    CompleteIrp(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // Once the queue has the request, the driver may complete it at any moment, so the IRP is marked
  // pending beforehand.
  IoMarkIrpPending(irp);
  fx.machine.SwitchPoint("request arrives");
  // A refused request is finished through CompleteRequest, which also retires the object and
  // lowers the device's request count. The IRP is already marked, so the answer is still
  // STATUS_PENDING.
  if (!queue->Accept(request, false)) {
    CompleteRequest(request, STATUS_INVALID_DEVICE_STATE, 0, "dispatch");
  }
  return STATUS_PENDING;
}

}  // namespace vx::wdf

using vx::wdf::Framework;

NTSTATUS WdfDeviceWdmDispatchPreprocessedIrp(WDFDEVICE Device, PIRP Irp) {
  auto& fx = Framework::Get("WdfDeviceWdmDispatchPreprocessedIrp");
  auto* d =
      fx.As<vx::wdf::Device>(Device, vx::wdf::Kind::kDevice, "WdfDeviceWdmDispatchPreprocessedIrp");
  // The pre-processing routine skipped its stack location; take it back.
  Irp->CurrentLocation--;
  // The location counter and the pointer describe the same position and must move together.
  Irp->Tail.Overlay.CurrentStackLocation--;
  return vx::wdf::FrameworkDispatch(d, Irp);
}

NTSTATUS WdfDeviceConfigureRequestDispatching(WDFDEVICE Device, WDFQUEUE Queue,
                                              WDF_REQUEST_TYPE RequestType) {
  auto& fx = Framework::Get("WdfDeviceConfigureRequestDispatching");
  auto* d = fx.As<vx::wdf::Device>(Device, vx::wdf::Kind::kDevice,
                                   "WdfDeviceConfigureRequestDispatching");
  auto* q =
      fx.As<vx::wdf::Queue>(Queue, vx::wdf::Kind::kQueue, "WdfDeviceConfigureRequestDispatching");
  // A queue can serve only the device it belongs to.
  if (q->device != d) return STATUS_INVALID_PARAMETER;
  switch (RequestType) {
    case WdfRequestTypeRead:
    case WdfRequestTypeWrite:
    case WdfRequestTypeDeviceControl:
    case WdfRequestTypeDeviceControlInternal:
      // FrameworkDispatch looks this table up by major code, which works because the request types
      // share those values. A later call for the same type replaces the earlier queue.
      d->dispatch_queues[RequestType] = q;
      return STATUS_SUCCESS;
    default:
      return STATUS_INVALID_PARAMETER;
  }
}

WDFDEVICE WdfFileObjectGetDevice(WDFFILEOBJECT FileObject) {
  auto& fx = Framework::Get("WdfFileObjectGetDevice");
  auto* f =
      fx.As<vx::wdf::FileObject>(FileObject, vx::wdf::Kind::kFileObject, "WdfFileObjectGetDevice");
  return reinterpret_cast<WDFDEVICE>(f->device->handle);
}

PFILE_OBJECT WdfFileObjectWdmGetFileObject(WDFFILEOBJECT FileObject) {
  auto& fx = Framework::Get("WdfFileObjectWdmGetFileObject");
  // The result may be null, since an open can arrive without a WDM file object.
  return fx
      .As<vx::wdf::FileObject>(FileObject, vx::wdf::Kind::kFileObject,
                               "WdfFileObjectWdmGetFileObject")
      ->wdm;
}
