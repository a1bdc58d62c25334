// Port open and close. Opens are admitted and close does nothing yet; flush and the file
// information requests are refused as not served.
#include "frame/frame.h"

namespace {

NTSTATUS CompleteNotBuilt(PIRP Irp) {
  Irp->IoStatus.Status = STATUS_NOT_IMPLEMENTED;
  Irp->IoStatus.Information = 0;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return STATUS_NOT_IMPLEMENTED;
}

}  // namespace

// NOT-BUILT: the port's default state and limits.
NTSTATUS SerialInitController(PSERIAL_DEVICE_EXTENSION Ext, const SERIAL_HW_SETTINGS* Settings) {
  UNREFERENCED_PARAMETER(Ext);
  UNREFERENCED_PARAMETER(Settings);
  return STATUS_NOT_IMPLEMENTED;
}

// NOT-BUILT (goes on): admits the open without initialising the port or starting the receiver.
void SerialEvtDeviceFileCreate(WDFDEVICE Device, WDFREQUEST Request, WDFFILEOBJECT FileObject) {
  UNREFERENCED_PARAMETER(Device);
  UNREFERENCED_PARAMETER(FileObject);
  WdfRequestComplete(Request, STATUS_SUCCESS);
}

// NOT-BUILT: draining, lowering the lines and renaming at close.
void SerialEvtFileClose(WDFFILEOBJECT FileObject) { UNREFERENCED_PARAMETER(FileObject); }

// NOT-BUILT: waiting for the writes delivered before the flush.
NTSTATUS SerialFlush(WDFDEVICE Device, PIRP Irp) {
  UNREFERENCED_PARAMETER(Device);
  return CompleteNotBuilt(Irp);
}

// NOT-BUILT: the file information classes.
NTSTATUS SerialQueryInformationFile(WDFDEVICE Device, PIRP Irp) {
  UNREFERENCED_PARAMETER(Device);
  return CompleteNotBuilt(Irp);
}

// NOT-BUILT (goes on): skips the purge and the wait at clean-up and hands the request on, so that
// handles still close.
NTSTATUS SerialWdmCleanup(WDFDEVICE Device, PIRP Irp) {
  IoSkipCurrentIrpStackLocation(Irp);
  return WdfDeviceWdmDispatchPreprocessedIrp(Device, Irp);
}
