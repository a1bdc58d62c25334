// Port open and close. This build admits every open and close and initialises no port state;
// the WDM pre-processing hands each request on to the framework unchanged.
#include "frame/frame.h"

namespace {

NTSTATUS PassToFramework(WDFDEVICE Device, PIRP Irp) {
  IoSkipCurrentIrpStackLocation(Irp);
  return WdfDeviceWdmDispatchPreprocessedIrp(Device, Irp);
}

}  // namespace

NTSTATUS SerialInitController(PSERIAL_DEVICE_EXTENSION Ext, const SERIAL_HW_SETTINGS* Settings) {
  UNREFERENCED_PARAMETER(Ext);
  UNREFERENCED_PARAMETER(Settings);
  return STATUS_SUCCESS;
}

void SerialEvtDeviceFileCreate(WDFDEVICE Device, WDFREQUEST Request, WDFFILEOBJECT FileObject) {
  UNREFERENCED_PARAMETER(Device);
  UNREFERENCED_PARAMETER(FileObject);
  WdfRequestComplete(Request, STATUS_SUCCESS);
}

void SerialEvtFileClose(WDFFILEOBJECT FileObject) { UNREFERENCED_PARAMETER(FileObject); }

NTSTATUS SerialFlush(WDFDEVICE Device, PIRP Irp) { return PassToFramework(Device, Irp); }

NTSTATUS SerialQueryInformationFile(WDFDEVICE Device, PIRP Irp) {
  return PassToFramework(Device, Irp);
}

NTSTATUS SerialWdmCleanup(WDFDEVICE Device, PIRP Irp) { return PassToFramework(Device, Irp); }
