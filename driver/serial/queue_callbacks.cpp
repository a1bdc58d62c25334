// Queue callbacks of the serial request engine. This build serves no serial requests: each
// request completes at once with success and no data; a request cancelled in a manual queue
// completes as cancelled.
#include "serial/serial.h"

void SerialEvtIoRead(WDFQUEUE Queue, WDFREQUEST Request, size_t Length) {
  UNREFERENCED_PARAMETER(Queue);
  UNREFERENCED_PARAMETER(Length);
  WdfRequestCompleteWithInformation(Request, STATUS_SUCCESS, 0);
}

void SerialEvtIoWrite(WDFQUEUE Queue, WDFREQUEST Request, size_t Length) {
  UNREFERENCED_PARAMETER(Queue);
  UNREFERENCED_PARAMETER(Length);
  WdfRequestCompleteWithInformation(Request, STATUS_SUCCESS, 0);
}

void SerialEvtIoDeviceControl(WDFQUEUE Queue, WDFREQUEST Request, size_t OutputBufferLength,
                              size_t InputBufferLength, ULONG IoControlCode) {
  UNREFERENCED_PARAMETER(Queue);
  UNREFERENCED_PARAMETER(OutputBufferLength);
  UNREFERENCED_PARAMETER(InputBufferLength);
  UNREFERENCED_PARAMETER(IoControlCode);
  WdfRequestCompleteWithInformation(Request, STATUS_SUCCESS, 0);
}

void SerialEvtIoInternalDeviceControl(WDFQUEUE Queue, WDFREQUEST Request, size_t OutputBufferLength,
                                      size_t InputBufferLength, ULONG IoControlCode) {
  SerialEvtIoDeviceControl(Queue, Request, OutputBufferLength, InputBufferLength, IoControlCode);
}

void SerialEvtIoStop(WDFQUEUE Queue, WDFREQUEST Request, ULONG ActionFlags) {
  UNREFERENCED_PARAMETER(Queue);
  UNREFERENCED_PARAMETER(Request);
  UNREFERENCED_PARAMETER(ActionFlags);
}

void SerialEvtIoResume(WDFQUEUE Queue, WDFREQUEST Request) {
  UNREFERENCED_PARAMETER(Queue);
  UNREFERENCED_PARAMETER(Request);
}

void SerialEvtCanceledOnQueue(WDFQUEUE Queue, WDFREQUEST Request) {
  UNREFERENCED_PARAMETER(Queue);
  WdfRequestComplete(Request, STATUS_CANCELLED);
}

NTSTATUS SerialWdmFileRead(WDFDEVICE Device, PIRP Irp) {
  IoSkipCurrentIrpStackLocation(Irp);
  return WdfDeviceWdmDispatchPreprocessedIrp(Device, Irp);
}
