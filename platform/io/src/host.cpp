// Host side of the I/O layer: driver objects, device instance paths, issuing IRPs and waiting.
#include "io/host.h"

#include <utility>

#include "io_state.h"
#include "kernel/text.h"

namespace vx::io {
namespace {

// Creates driver objects, records which devices have an instance path, and sends IRPs into device
// stacks from the host. A request goes from BuildIrp through SendIrp to IofCallDriver, and its end
// is reported through the IRP's PostCompletion hook, which carries a heap-allocated Waiter. The
// PnP and power senders address the top of the stack, wait for completion and then free the IRP
// themselves. New drivers start with a dispatch table that completes each request with
// STATUS_INVALID_DEVICE_REQUEST.
NTSTATUS UnhandledDispatch(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  irp->IoStatus.Information = 0;
  IofCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_INVALID_DEVICE_REQUEST;
}

struct Waiter {
  std::function<void(PIRP)> done;
};

// Detaches the hook and deletes the waiter before running the callback, so the callback is free to
// release the IRP or send it again. Nothing here touches `irp` after `done` returns.
void RunWaiter(PIRP irp, PVOID context) {
  auto* waiter = static_cast<Waiter*>(context);
  irp->PostCompletion = nullptr;
  irp->PostCompletionContext = nullptr;
  std::function<void(PIRP)> done = std::move(waiter->done);
  delete waiter;
  if (done) done(irp);
}

}  // namespace

PDRIVER_OBJECT CreateDriverObject(const std::u16string& name) {
  IoState& io = IoState::Get("CreateDriverObject");
  auto record = std::make_unique<DriverRecord>();
  record->name = name;
  DRIVER_OBJECT& driver = record->object;
  driver.DriverExtension = &record->extension;
  record->extension.DriverObject = &driver;
  // The UNICODE_STRING borrows the record's own buffer, so record->name must not change while the
  // driver exists. Lengths are in bytes: 11 characters give 22.
  driver.DriverName = {static_cast<USHORT>(record->name.size() * 2),
                       static_cast<USHORT>(record->name.size() * 2), record->name.data()};
  // Filling the whole table lets IofCallDriver call an entry without a null check.
  for (auto& entry : driver.MajorFunction) entry = UnhandledDispatch;
  PDRIVER_OBJECT result = &driver;
  // Moving the unique_ptr does not move the record it owns, so `result` and the pointers set above
  // stay valid.
  io.drivers.push_back(std::move(record));
  return result;
}

// Destroys the record with its extension and name; a pointer that is not in the list is ignored.
void DeleteDriverObject(PDRIVER_OBJECT driver) {
  IoState& io = IoState::Get("DeleteDriverObject");
  for (auto it = io.drivers.begin(); it != io.drivers.end(); ++it) {
    if (&(*it)->object == driver) {
      io.drivers.erase(it);
      return;
    }
  }
}

// This entry is what makes a device count as a physical device object for the property and
// interface routines. A second call replaces the path.
void SetDeviceInstancePath(PDEVICE_OBJECT pdo, const std::u16string& instance_path) {
  IoState::Get("SetDeviceInstancePath").instance_paths[pdo] = instance_path;
}

std::u16string DeviceInstancePath(PDEVICE_OBJECT pdo) {
  IoState& io = IoState::Get("DeviceInstancePath");
  while (pdo != nullptr && pdo->LowerDevice != nullptr) pdo = pdo->LowerDevice;
  // The walk above ends at the bottom of the stack, so any device in it can be passed. An
  // unregistered one yields an empty string.
  auto it = io.instance_paths.find(pdo);
  return it == io.instance_paths.end() ? std::u16string() : it->second;
}

std::u16string DeviceSddl(PDEVICE_OBJECT device) {
  DeviceRecord* record = IoState::Get("DeviceSddl").Find(device);
  return record == nullptr ? std::u16string() : record->sddl;
}

std::u16string DeviceInstanceKeyPath(PDEVICE_OBJECT pdo) {
  return u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\" + DeviceInstancePath(pdo);
}

PIRP BuildIrp(PDEVICE_OBJECT target, UCHAR major, UCHAR minor, PFILE_OBJECT file) {
  PIRP irp = IoAllocateIrp(target->StackSize, FALSE);
  if (irp == nullptr) return nullptr;
  // This status survives if no driver sets one before completing the IRP.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  irp->Tail.Overlay.OriginalFileObject = file;
  // The parameters go in the next location, which becomes current for the target once
  // IofCallDriver steps down.
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = major;
  next->MinorFunction = minor;
  next->FileObject = file;
  return irp;
}

void DropSendState(PIRP irp) {
  // The comparison makes sure the context really is a Waiter before it is deleted; another hook is
  // left alone.
  if (irp->PostCompletion != RunWaiter) return;
  delete static_cast<Waiter*>(irp->PostCompletionContext);
  irp->PostCompletion = nullptr;
  irp->PostCompletionContext = nullptr;
}

// Completion may happen inside IofCallDriver, so a caller whose callback frees the IRP must not
// use it after this returns.
NTSTATUS SendIrp(PDEVICE_OBJECT target, PIRP irp, std::function<void(PIRP)> done) {
  irp->PostCompletion = RunWaiter;
  irp->PostCompletionContext = new Waiter{std::move(done)};
  return IofCallDriver(target, irp);
}

NTSTATUS SendIrpAndWait(PDEVICE_OBJECT target, PIRP irp, machine::Ticks cancel_after) {
  machine::Event completed;
  SendIrp(target, irp, [&completed](PIRP) { completed.Set(); });
  if (!completed.Wait(cancel_after, "irp")) {
    IoCancelIrp(irp);
    // The callback refers to `completed` on this stack frame, so the function cannot leave before
    // the IRP has completed, even after a cancel.
    completed.Wait(machine::kInfinite, "irp after cancel");
  }
  // The final status is read from the IRP, because the dispatch result may be just STATUS_PENDING.
  return irp->IoStatus.Status;
}

namespace {

NTSTATUS SendPowerIrp(PDEVICE_OBJECT pdo, POWER_STATE_TYPE type, POWER_STATE state) {
  PDEVICE_OBJECT top = IoGetAttachedDevice(pdo);
  PIRP irp = BuildIrp(top, IRP_MJ_POWER, IRP_MN_SET_POWER);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // The IRP has not been sent yet, so this is the same location that BuildIrp filled in.
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->Parameters.Power.Type = type;
  next->Parameters.Power.State = state;
  NTSTATUS status = SendIrpAndWait(top, irp);
  IoFreeIrp(irp);
  return status;
}

}  // namespace

NTSTATUS SendPnp(PDEVICE_OBJECT pdo, UCHAR minor) {
  PDEVICE_OBJECT top = IoGetAttachedDevice(pdo);
  PIRP irp = BuildIrp(top, IRP_MJ_PNP, minor);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = SendIrpAndWait(top, irp);
  IoFreeIrp(irp);
  return status;
}

NTSTATUS SendDevicePower(PDEVICE_OBJECT pdo, DEVICE_POWER_STATE state) {
  POWER_STATE s;
  s.DeviceState = state;
  return SendPowerIrp(pdo, DevicePowerState, s);
}

NTSTATUS SendSystemPower(PDEVICE_OBJECT pdo, SYSTEM_POWER_STATE state) {
  POWER_STATE s;
  s.SystemState = state;
  return SendPowerIrp(pdo, SystemPowerState, s);
}

}  // namespace vx::io
