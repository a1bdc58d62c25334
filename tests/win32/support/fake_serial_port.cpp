/*
 * Implements a serial-port driver whose answers a test scripts. The constructor registers a driver
 * object, a device and a link; the I/O manager then calls the static dispatch routines, which find
 * their object through a pointer in the device extension. A device control is logged, then either
 * completed with the reply from NextReply or left pending in held_. A pending IRP is finished by
 * CompleteHeld, by cancellation or by the cleanup of its file, and whoever gets a non-null result
 * from IoSetCancelRoutine is the one to complete it.
 */
#include "fake_serial_port.h"

#include <algorithm>

#include "io/host.h"
#include "kernel/strings.h"

namespace vx::test {

namespace {

// Returns its own copy of the status, because the IRP must not be touched after IoCompleteRequest.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Borrows the string's buffer, so `s` must outlive the result and keep its size. Lengths are in
// bytes without a terminator: u"COM9" gives 8.
UNICODE_STRING Counted(std::u16string& s) {
  return {static_cast<USHORT>(s.size() * 2), static_cast<USHORT>(s.size() * 2), s.data()};
}

// Completes a device control with `output` copied into the system buffer, cut to the caller's
// output length.
NTSTATUS CompleteWithOutput(PIRP irp, NTSTATUS status, const std::vector<uint8_t>& output) {
  PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
  size_t n = std::min<size_t>(output.size(), s->Parameters.DeviceIoControl.OutputBufferLength);
  if (n != 0) std::memcpy(irp->AssociatedIrp.SystemBuffer, output.data(), n);
  // An error status reports 0 bytes; a warning such as STATUS_BUFFER_OVERFLOW still reports the
  // cut length, for example 4 for an 8-byte reply into a 4-byte buffer.
  return Complete(irp, status, NT_ERROR(status) ? 0 : n);
}

}  // namespace

FakeSerialPort::FakeSerialPort(std::u16string dos_name) {
  // Shared by all ports of the process, so that ports alive together get different driver and
  // device names.
  static int next = 0;
  std::u16string number;
  // Puts the decimal digits in from the last to the first: 12 gives "2", then "12". The test comes
  // after the insertion so that 0 still yields "0".
  for (int n = next++;; n /= 10) {
    number.insert(number.begin(), static_cast<char16_t>(u'0' + n % 10));
    if (n < 10) break;
  }
  driver_ = io::CreateDriverObject(u"\\Driver\\FakeSerial" + number);
  driver_->MajorFunction[IRP_MJ_CREATE] = DispatchCreateClose;
  driver_->MajorFunction[IRP_MJ_CLEANUP] = DispatchCreateClose;
  driver_->MajorFunction[IRP_MJ_CLOSE] = DispatchCreateClose;
  driver_->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
  driver_->MajorFunction[IRP_MJ_FLUSH_BUFFERS] = DispatchFlush;
  std::u16string device_name = u"\\Device\\FakeSerial" + number;
  UNICODE_STRING name = Counted(device_name);
  // Read and write for everyone, as a serial port's descriptor gives.
  std::u16string sddl_text = u"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;WD)";
  UNICODE_STRING sddl = Counted(sddl_text);
  if (IoCreateDeviceSecure(driver_, sizeof(FakeSerialPort*), &name, FILE_DEVICE_SERIAL_PORT, 0,
                           FALSE, &sddl, nullptr, &device_) != STATUS_SUCCESS) {
    ADD_FAILURE() << "fake serial port not created";
    // Leaves device_ null, which the destructor checks before deleting it.
    return;
  }
  *static_cast<FakeSerialPort**>(device_->DeviceExtension) = this;
  link_ = u"\\DosDevices\\" + dos_name;
  UNICODE_STRING link = Counted(link_);
  if (IoCreateSymbolicLink(&link, &name) != STATUS_SUCCESS) ADD_FAILURE() << "no link";
}

FakeSerialPort::~FakeSerialPort() {
  // Empties held_ first, so that no request is left pending on a device about to be deleted.
  while (CompleteHeld(STATUS_NO_SUCH_DEVICE)) {
  }
  UNICODE_STRING link = Counted(link_);
  IoDeleteSymbolicLink(&link);
  if (device_ != nullptr) IoDeleteDevice(device_);
  io::DeleteDriverObject(driver_);
}

FakeSerialPort* FakeSerialPort::Of(PDEVICE_OBJECT device) {
  return *static_cast<FakeSerialPort**>(device->DeviceExtension);
}

// Queued replies are used up first, then the standing one, then a default success without output.
// A used-up queue stays in the map, hence the test for empty.
FakeReply FakeSerialPort::NextReply(ULONG code) {
  auto queued = scripted_.find(code);
  if (queued != scripted_.end() && !queued->second.empty()) {
    FakeReply reply = std::move(queued->second.front());
    queued->second.pop_front();
    return reply;
  }
  auto standing = standing_.find(code);
  return standing != standing_.end() ? standing->second : FakeReply{};
}

std::vector<ULONG> FakeSerialPort::Codes() const {
  std::vector<ULONG> codes;
  for (const FakeRequest& r : requests_) codes.push_back(r.code);
  return codes;
}

NTSTATUS FakeSerialPort::DispatchCreateClose(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
  if (s->MajorFunction == IRP_MJ_CLEANUP) {
    FakeSerialPort* port = Of(device);
    // A copy, because the loop erases from held_ and that would invalidate its iterators.
    std::deque<PIRP> all = port->held_;
    for (PIRP held : all) {
      if (IoGetCurrentIrpStackLocation(held)->FileObject != s->FileObject) continue;
      // Null means a cancellation has already claimed this IRP; CancelHeld will remove and
      // complete it.
      if (IoSetCancelRoutine(held, nullptr) == nullptr) continue;
      port->held_.erase(std::find(port->held_.begin(), port->held_.end(), held));
      Complete(held, STATUS_CANCELLED);
    }
  }
  return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS FakeSerialPort::DispatchFlush(PDEVICE_OBJECT device, PIRP irp) {
  ++Of(device)->flushes_;
  return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS FakeSerialPort::DispatchControl(PDEVICE_OBJECT device, PIRP irp) {
  FakeSerialPort* port = Of(device);
  PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
  FakeRequest request;
  request.code = s->Parameters.DeviceIoControl.IoControlCode;
  const auto* in = static_cast<const uint8_t*>(irp->AssociatedIrp.SystemBuffer);
  ULONG in_length = s->Parameters.DeviceIoControl.InputBufferLength;
  // Input and output share the system buffer, so the input must be copied before the reply
  // overwrites it.
  if (in_length != 0) request.input.assign(in, in + in_length);
  request.output_length = s->Parameters.DeviceIoControl.OutputBufferLength;
  port->requests_.push_back(request);
  FakeReply reply = port->NextReply(request.code);
  if (!reply.hold) return CompleteWithOutput(irp, reply.status, reply.output);
  IoMarkIrpPending(irp);
  // Queued before the cancel routine is set, so that CancelHeld finds the IRP in the list.
  port->held_.push_back(irp);
  IoSetCancelRoutine(irp, CancelHeld);
  // A cancel that came before the routine was set found nothing to call, so it is handled here. If
  // the routine is already gone, CancelHeld completes the IRP instead. STATUS_PENDING is returned
  // either way, since the IRP was marked pending.
  if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
    port->held_.pop_back();
    Complete(irp, STATUS_CANCELLED);
  }
  return STATUS_PENDING;
}

void FakeSerialPort::CancelHeld(PDEVICE_OBJECT device, PIRP irp) {
  // Cancel routines are entered with the cancel spin lock held; it must be released before the IRP
  // is completed.
  IoReleaseCancelSpinLock(irp->CancelIrql);
  FakeSerialPort* port = Of(device);
  // Also copes with an IRP no longer in the list, since CompleteHeld pops it before trying to
  // claim it.
  port->held_.erase(std::remove(port->held_.begin(), port->held_.end(), irp), port->held_.end());
  Complete(irp, STATUS_CANCELLED);
}

bool FakeSerialPort::CompleteHeld(NTSTATUS status, const std::vector<uint8_t>& output) {
  while (!held_.empty()) {
    PIRP irp = held_.front();
    held_.pop_front();
    if (IoSetCancelRoutine(irp, nullptr) == nullptr) continue;  // its cancel completes it
    CompleteWithOutput(irp, status, output);
    return true;
  }
  return false;
}

}  // namespace vx::test
