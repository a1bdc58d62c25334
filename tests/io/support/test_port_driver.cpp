/*
 * Implements a serial-port style function driver whose per-device state lives in TestPort objects
 * that tests inspect and steer. AddDevice builds the device, attaches it to the stack and
 * publishes its link; the dispatch routines then count, serve, queue or pass down each request.
 * Requests that must wait share one queue, and whoever completes one must first win it back from
 * cancellation through Dequeue, so that it is completed once. Written and fed bytes both enter the
 * receive buffer, from which ServeReads fills waiting reads. Removal fails the queue and deletes
 * the device, but the TestPort stays in TestPorts.
 */
#include "test_port_driver.h"

#include <algorithm>
#include <cstring>

#include "io/user_io.h"
#include "kernel/pool.h"
#include "kernel/text.h"

namespace vx::test {

namespace {

constexpr ULONG kOpenRecordTag = PoolTag("TPrt");

// The device extension holds just a pointer. TestPorts owns the object, so its counters and events
// outlive IoDeleteDevice.
TestPort* PortOf(PDEVICE_OBJECT device) {
  return *static_cast<TestPort**>(device->DeviceExtension);
}

// Returns the status from the parameter, because the IRP may no longer be read once
// IoCompleteRequest has been called.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

void CancelQueued(PDEVICE_OBJECT device, PIRP irp) {
  // The I/O manager enters a cancel routine with the cancel spin lock held; it has to be released,
  // at the IRQL saved in the IRP, before the request is completed.
  IoReleaseCancelSpinLock(irp->CancelIrql);
  TestPort* port = PortOf(device);
  port->queued.erase(std::remove(port->queued.begin(), port->queued.end(), irp),
                     port->queued.end());
  Complete(irp, STATUS_CANCELLED);
}

// Returns STATUS_PENDING even when the request is cancelled on the spot, because an IRP marked
// pending must be reported as pending.
NTSTATUS Queue(TestPort* port, PIRP irp) {
  IoMarkIrpPending(irp);
  port->queued.push_back(irp);
  IoSetCancelRoutine(irp, CancelQueued);
  // A cancel may arrive before the routine is set, in which case nobody would call it. Getting the
  // routine back non-null means this code owns the IRP and completes it; null means CancelQueued
  // has it.
  if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
    port->queued.pop_back();
    Complete(irp, STATUS_CANCELLED);
  }
  return STATUS_PENDING;
}

// Takes a queued request back from the cancel logic; false when a cancel owns it.
bool Dequeue(TestPort* port, PIRP irp) {
  // The exchange is atomic: null means IoCancelIrp has already taken the routine and CancelQueued
  // will erase and complete the IRP, so the caller must leave it alone.
  if (IoSetCancelRoutine(irp, nullptr) == nullptr) return false;
  port->queued.erase(std::remove(port->queued.begin(), port->queued.end(), irp),
                     port->queued.end());
  return true;
}

void FailQueued(TestPort* port) {
  // Iterates over a copy because Dequeue erases from the live queue, which would invalidate the
  // iterators.
  std::deque<PIRP> all = port->queued;
  for (PIRP irp : all) {
    if (Dequeue(port, irp)) Complete(irp, STATUS_NO_SUCH_DEVICE);
  }
}

// The file's queued requests at its clean-up: counted, and cancelled unless the port keeps them.
void CleanUpFile(TestPort* port, PFILE_OBJECT file) {
  std::deque<PIRP> all = port->queued;
  port->queued_at_cleanup = 0;
  for (PIRP irp : all) {
    if (IoGetCurrentIrpStackLocation(irp)->FileObject != file) continue;
    // Counted before the keep flag is looked at, so queued_at_cleanup includes requests that stay
    // pending as well as those cancelled here.
    ++port->queued_at_cleanup;
    if (!port->keep_queued_at_cleanup && Dequeue(port, irp)) Complete(irp, STATUS_CANCELLED);
  }
}

// Fills waiting reads oldest first, and a read completes with whatever is there. With 5 bytes
// buffered and reads of 3 and 4 queued, the first gets 3 bytes and the second 2.
void ServeReads(TestPort* port) {
  std::deque<PIRP> all = port->queued;
  for (PIRP irp : all) {
    // Once the buffer is empty the remaining reads stay queued instead of completing with zero
    // bytes.
    if (port->rx.empty()) return;
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
    // The major function is tested first, because Dequeue would pull a held flush or control
    // request out of the queue.
    if (s->MajorFunction != IRP_MJ_READ || !Dequeue(port, irp)) continue;
    ULONG n = std::min<ULONG>(s->Parameters.Read.Length, static_cast<ULONG>(port->rx.size()));
    auto* out = static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer);
    for (ULONG i = 0; i < n; ++i) {
      out[i] = port->rx.front();
      port->rx.pop_front();
    }
    Complete(irp, STATUS_SUCCESS, n);
  }
}

NTSTATUS DispatchCreateClose(PDEVICE_OBJECT device, PIRP irp) {
  TestPort* port = PortOf(device);
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  switch (IoGetCurrentIrpStackLocation(irp)->MajorFunction) {
    case IRP_MJ_CREATE:
      ++port->creates;
      // The flag makes an exceeded quota return null instead of raising an exception, so the open
      // can fail with a status.
      file->FsContext = ExAllocatePoolWithQuotaTag(
          static_cast<POOL_TYPE>(NonPagedPoolNx | POOL_QUOTA_FAIL_INSTEAD_OF_RAISE),
          kOpenRecordBytes, kOpenRecordTag);
      if (file->FsContext == nullptr) return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
      break;
    case IRP_MJ_CLEANUP:
      ++port->cleanups;
      CleanUpFile(port, file);
      break;
    // This is IRP_MJ_CLOSE, the one other major function registered for this routine. It frees the
    // record that the create stored in FsContext.
    default:
      ++port->closes;
      ExFreePoolWithTag(file->FsContext, kOpenRecordTag);
      break;
  }
  return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS DispatchRead(PDEVICE_OBJECT device, PIRP irp) {
  TestPort* port = PortOf(device);
  if (port->removed) return Complete(irp, STATUS_NO_SUCH_DEVICE);
  // Queued first and served second, so new reads wait behind older ones. When data is already
  // there, the read completes inside ServeReads and the caller still gets STATUS_PENDING, matching
  // the pending mark.
  NTSTATUS status = Queue(port, irp);
  ServeReads(port);
  return status;
}

NTSTATUS DispatchWrite(PDEVICE_OBJECT device, PIRP irp) {
  TestPort* port = PortOf(device);
  if (port->removed) return Complete(irp, STATUS_NO_SUCH_DEVICE);
  ULONG n = IoGetCurrentIrpStackLocation(irp)->Parameters.Write.Length;
  auto* in = static_cast<const uint8_t*>(irp->AssociatedIrp.SystemBuffer);
  port->written.insert(port->written.end(), in, in + n);
  Complete(irp, STATUS_SUCCESS, n);
  port->Feed(std::vector<uint8_t>(in, in + n));  // loop back
  return STATUS_SUCCESS;
}

NTSTATUS DispatchFlush(PDEVICE_OBJECT device, PIRP irp) {
  TestPort* port = PortOf(device);
  ++port->flushes;
  // A held flush waits in the shared queue until CompleteQueued, a cancel, the file's clean-up or
  // removal ends it.
  return port->hold_flushes ? Queue(port, irp) : Complete(irp, STATUS_SUCCESS);
}

NTSTATUS DispatchControl(PDEVICE_OBJECT device, PIRP irp) {
  TestPort* port = PortOf(device);
  if (port->removed) return Complete(irp, STATUS_NO_SUCH_DEVICE);
  PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
  ULONG in = s->Parameters.DeviceIoControl.InputBufferLength;
  ULONG out = s->Parameters.DeviceIoControl.OutputBufferLength;
  auto* buffer = static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer);
  switch (s->Parameters.DeviceIoControl.IoControlCode) {
    case kIoctlReverse:
      // Buffered control uses one system buffer for input and output, so the reversal is done in
      // place, once the output is known to hold the whole input.
      if (out < in) return Complete(irp, STATUS_BUFFER_TOO_SMALL);
      std::reverse(buffer, buffer + in);
      return Complete(irp, STATUS_SUCCESS, in);
    case kIoctlPattern: {
      ULONG n = std::min<ULONG>(out, 16);
      for (ULONG i = 0; i < n; ++i) buffer[i] = static_cast<uint8_t>(0x10 + i);
      // An output of 10 bytes receives 0x10 to 0x19 with Information 10. STATUS_BUFFER_OVERFLOW is
      // a warning, not an error, so those bytes still reach the caller.
      return Complete(irp, out < 16 ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS, n);
    }
    case kIoctlPend:
      return Queue(port, irp);
    // No access check is needed here: the FILE_WRITE_ACCESS bits in the code make the I/O manager
    // refuse handles without write access before dispatch.
    case kIoctlNeedsWrite:
      return Complete(irp, STATUS_SUCCESS);
    default:
      return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
}

// Hands the current stack location to the lower driver unchanged. The IRP belongs to that driver
// afterwards, so callers set its status beforehand and use just the returned value.
NTSTATUS PassDown(TestPort* port, PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(port->lower, irp);
}

NTSTATUS StartCompleted(PDEVICE_OBJECT, PIRP, PVOID context) {
  *static_cast<bool*>(context) = true;
  // Stops completion processing here, which gives the IRP back to DispatchPnp so that it can
  // finish the start and complete the request itself.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

void Disappear(TestPort* port) {
  // Surprise removal is followed by a remove request, and both come through here; the flag keeps
  // the second from repeating the work.
  if (port->removed) return;
  // Set before the queue is failed, so reads, writes and controls that arrive from now on are
  // refused instead of queued.
  port->removed = true;
  FailQueued(port);
  std::u16string link = u"\\DosDevices\\" + port->port_name;
  UNICODE_STRING name{static_cast<USHORT>(link.size() * 2), static_cast<USHORT>(link.size() * 2),
                      link.data()};
  if (!port->port_name.empty()) IoDeleteSymbolicLink(&name);
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
  TestPort* port = PortOf(device);
  switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE: {
      port->events.push_back("START");
      // The hub completes at once, so the completion routine has run when the call returns.
      bool lower_done = false;
      // The location is copied, not skipped, because the completion routine needs a next stack
      // location to be stored in.
      IoCopyCurrentIrpStackLocationToNext(irp);
      IoSetCompletionRoutine(irp, StartCompleted, &lower_done, TRUE, TRUE, TRUE);
      IoCallDriver(port->lower, irp);
      return Complete(irp, lower_done ? irp->IoStatus.Status : STATUS_UNSUCCESSFUL);
    }
    case IRP_MN_QUERY_REMOVE_DEVICE:
      port->events.push_back("QUERY_REMOVE");
      // A veto completes the request here, and the lower driver does not see it.
      if (port->veto_query_remove) return Complete(irp, STATUS_UNSUCCESSFUL);
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(port, irp);
    case IRP_MN_CANCEL_REMOVE_DEVICE:
      port->events.push_back("CANCEL_REMOVE");
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(port, irp);
    case IRP_MN_QUERY_STOP_DEVICE:
      port->events.push_back("QUERY_STOP");
      if (port->veto_query_stop) return Complete(irp, STATUS_UNSUCCESSFUL);
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(port, irp);
    case IRP_MN_CANCEL_STOP_DEVICE:
      port->events.push_back("CANCEL_STOP");
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(port, irp);
    case IRP_MN_STOP_DEVICE:
      port->events.push_back("STOP");
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(port, irp);
    case IRP_MN_SURPRISE_REMOVAL:
      port->events.push_back("SURPRISE_REMOVAL");
      Disappear(port);
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(port, irp);
    case IRP_MN_REMOVE_DEVICE: {
      port->events.push_back("REMOVE");
      Disappear(port);
      irp->IoStatus.Status = STATUS_SUCCESS;
      // The order matters: the lower driver handles the removal while still attached, then the
      // device is detached and deleted. The status is kept in a local because the IRP is gone by
      // then.
      NTSTATUS status = PassDown(port, irp);
      IoDetachDevice(port->lower);
      IoDeleteDevice(port->fdo);
      port->fdo = nullptr;
      return status;
    }
    default:
      // Unhandled minor codes travel down with their status untouched, so the lower driver's
      // answer or the initial status stands.
      return PassDown(port, irp);
  }
}

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp) {
  TestPort* port = PortOf(device);
  PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
  if (s->MinorFunction == IRP_MN_SET_POWER) {
    if (s->Parameters.Power.Type == DevicePowerState) {
      // Both power enumerations start with an unspecified value 0, hence the minus one:
      // PowerDeviceD3 is 4 and gives "D3", PowerSystemHibernate is 5 and gives "S4".
      port->events.push_back("D" + std::to_string(s->Parameters.Power.State.DeviceState - 1));
    } else {
      port->events.push_back("S" + std::to_string(s->Parameters.Power.State.SystemState - 1));
    }
  }
  return PassDown(port, irp);
}

// Reads the instance's PortName from its Device Parameters key.
std::u16string ReadPortName(PDEVICE_OBJECT pdo) {
  HANDLE key = nullptr;
  // An empty result covers a missing key, a missing value and one too large for the buffer;
  // AddDevice then makes no link.
  if (!NT_SUCCESS(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DEVICE, KEY_READ, &key))) return {};
  UNICODE_STRING value = RTL_CONSTANT_STRING(u"PortName");
  alignas(8) UCHAR buffer[256] = {};
  ULONG size = 0;
  std::u16string name;
  if (NT_SUCCESS(
          ZwQueryValueKey(key, &value, KeyValuePartialInformation, buffer, sizeof buffer, &size))) {
    auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
    // DataLength counts bytes and may include the terminator: "COM7" stored in 10 bytes gives 5
    // units, and the loop below trims it to 4.
    name.assign(reinterpret_cast<const char16_t*>(info->Data), info->DataLength / 2);
    while (!name.empty() && name.back() == 0) name.pop_back();
  }
  ZwClose(key);
  return name;
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  TestPorts& ports = Ports();
  auto port = std::make_unique<TestPort>();
  port->device_name =
      u"\\Device\\TestPort" + kernel::Utf8ToUtf16(std::to_string(ports.next_number++));
  UNICODE_STRING name{static_cast<USHORT>(port->device_name.size() * 2),
                      static_cast<USHORT>(port->device_name.size() * 2), port->device_name.data()};
  PDEVICE_OBJECT fdo = nullptr;
  std::u16string sddl(kTestPortSddl);
  UNICODE_STRING sddl_string{static_cast<USHORT>(sddl.size() * 2),
                             static_cast<USHORT>(sddl.size() * 2), sddl.data()};
  // The extension is sized for one pointer, and the TRUE argument makes the device exclusive, so a
  // second open fails while one is held. On failure the unique_ptr frees the port, though its
  // number stays used.
  NTSTATUS status =
      IoCreateDeviceSecure(driver, sizeof(TestPort*), &name, FILE_DEVICE_SERIAL_PORT,
                           FILE_DEVICE_SECURE_OPEN, TRUE, &sddl_string, nullptr, &fdo);
  if (!NT_SUCCESS(status)) return status;
  *static_cast<TestPort**>(fdo->DeviceExtension) = port.get();
  // Buffered I/O is what makes SystemBuffer valid for reads and writes; it must be set before the
  // first request arrives.
  fdo->Flags |= DO_BUFFERED_IO;
  port->fdo = fdo;
  port->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
  port->port_name = ReadPortName(pdo);
  if (!port->port_name.empty()) {
    std::u16string link = u"\\DosDevices\\" + port->port_name;
    UNICODE_STRING link_name{static_cast<USHORT>(link.size() * 2),
                             static_cast<USHORT>(link.size() * 2), link.data()};
    IoCreateSymbolicLink(&link_name, &name);
  }
  // Cleared after the attach and the link, because the I/O manager refuses opens while this flag
  // is set.
  fdo->Flags &= ~DO_DEVICE_INITIALIZING;
  ports.ports.push_back(std::move(port));
  return STATUS_SUCCESS;
}

}  // namespace

void TestPort::Feed(const std::vector<uint8_t>& bytes) {
  rx.insert(rx.end(), bytes.begin(), bytes.end());
  ServeReads(this);
}

void TestPort::CompleteQueued(UCHAR major, NTSTATUS status) {
  std::deque<PIRP> all = queued;
  for (PIRP irp : all) {
    // Requests of other major functions stay queued, and Dequeue skips those a cancel has already
    // claimed.
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == major && Dequeue(this, irp)) {
      Complete(irp, status);
    }
  }
}

TestPort* TestPorts::Find(std::u16string_view port_name) {
  // Searches newest first: removed ports stay in the list, so a device plugged again under the
  // same name resolves to its latest TestPort.
  for (auto it = ports.rbegin(); it != ports.rend(); ++it) {
    if ((*it)->port_name == port_name) return it->get();
  }
  return nullptr;
}

TestPorts& Ports() { return machine::Machine::Require("Ports").Component<TestPorts>(); }

NTSTATUS TestPortDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path) {
  Ports().registry_path = kernel::ToU16(registry_path);
  driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreateClose;
  driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchCreateClose;
  driver->MajorFunction[IRP_MJ_CLOSE] = DispatchCreateClose;
  driver->MajorFunction[IRP_MJ_READ] = DispatchRead;
  driver->MajorFunction[IRP_MJ_WRITE] = DispatchWrite;
  driver->MajorFunction[IRP_MJ_FLUSH_BUFFERS] = DispatchFlush;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
  driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
  driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
  driver->DriverExtension->AddDevice = AddDevice;
  return STATUS_SUCCESS;
}

}  // namespace vx::test
