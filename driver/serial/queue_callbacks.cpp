// Queue callbacks of the serial request engine. Reads, writes and I/O controls are not served
// yet: each completes with STATUS_NOT_IMPLEMENTED, so a caller tells "not built" from "nothing to
// do". A request cancelled in a manual queue completes as cancelled.
#include "serial/serial.h"

namespace {

void CompleteNotBuilt(WDFREQUEST Request) {
  WdfRequestCompleteWithInformation(Request, STATUS_NOT_IMPLEMENTED, 0);
}

}  // namespace

// NOT-BUILT: the receive path.
void SerialEvtIoRead(WDFQUEUE Queue, WDFREQUEST Request, size_t Length) {
  UNREFERENCED_PARAMETER(Queue);
  UNREFERENCED_PARAMETER(Length);
  CompleteNotBuilt(Request);
}

// NOT-BUILT: the transmit path.
void SerialEvtIoWrite(WDFQUEUE Queue, WDFREQUEST Request, size_t Length) {
  UNREFERENCED_PARAMETER(Queue);
  UNREFERENCED_PARAMETER(Length);
  CompleteNotBuilt(Request);
}

// NOT-BUILT: the serial and vendor control requests.
void SerialEvtIoDeviceControl(WDFQUEUE Queue, WDFREQUEST Request, size_t OutputBufferLength,
                              size_t InputBufferLength, ULONG IoControlCode) {
  UNREFERENCED_PARAMETER(Queue);
  UNREFERENCED_PARAMETER(OutputBufferLength);
  UNREFERENCED_PARAMETER(InputBufferLength);
  UNREFERENCED_PARAMETER(IoControlCode);
  CompleteNotBuilt(Request);
}

// NOT-BUILT: the internal serial control requests.
void SerialEvtIoInternalDeviceControl(WDFQUEUE Queue, WDFREQUEST Request, size_t OutputBufferLength,
                                      size_t InputBufferLength, ULONG IoControlCode) {
  UNREFERENCED_PARAMETER(Queue);
  UNREFERENCED_PARAMETER(OutputBufferLength);
  UNREFERENCED_PARAMETER(InputBufferLength);
  UNREFERENCED_PARAMETER(IoControlCode);
  CompleteNotBuilt(Request);
}

// NOT-BUILT: the engine keeps no request yet, so none can be presented here; one that were is
// finished as not served.
void SerialEvtIoStop(WDFQUEUE Queue, WDFREQUEST Request, ULONG ActionFlags) {
  UNREFERENCED_PARAMETER(Queue);
  UNREFERENCED_PARAMETER(ActionFlags);
  CompleteNotBuilt(Request);
}

// NOT-BUILT: nothing is stopped, so nothing resumes.
void SerialEvtIoResume(WDFQUEUE Queue, WDFREQUEST Request) {
  UNREFERENCED_PARAMETER(Queue);
  UNREFERENCED_PARAMETER(Request);
}

void SerialEvtCanceledOnQueue(WDFQUEUE Queue, WDFREQUEST Request) {
  UNREFERENCED_PARAMETER(Queue);
  WdfRequestComplete(Request, STATUS_CANCELLED);
}

// NOT-BUILT (goes on): skips the receive path's own handling of a read and hands the request to
// the framework, whose read callback refuses it.
NTSTATUS SerialWdmFileRead(WDFDEVICE Device, PIRP Irp) {
  IoSkipCurrentIrpStackLocation(Irp);
  return WdfDeviceWdmDispatchPreprocessedIrp(Device, Irp);
}
