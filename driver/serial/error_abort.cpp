// The error-abort rule: while SERIAL_ERROR_ABORT is set and a line error is recorded, the port
// refuses every request but the one that reads (and so clears) the errors; when the error is
// recorded, the reads and writes under way are flushed.
#include "serial/serial.h"

BOOLEAN SerialErrorAbortInForce(const SERIAL_DEVICE_EXTENSION* Extension) {
  return (Extension->HandFlow.ControlHandShake & SERIAL_ERROR_ABORT) != 0 &&
         Extension->LineErrors != 0;
}

NTSTATUS SerialCompleteIfError(PSERIAL_DEVICE_EXTENSION Extension, WDFREQUEST Request) {
  if (!SerialErrorAbortInForce(Extension)) return STATUS_SUCCESS;
  WDF_REQUEST_PARAMETERS params;
  WDF_REQUEST_PARAMETERS_INIT(&params);
  WdfRequestGetParameters(Request, &params);
  if (params.Type == WdfRequestTypeDeviceControl &&
      params.Parameters.DeviceIoControl.IoControlCode == IOCTL_SERIAL_GET_COMMSTATUS) {
    return STATUS_SUCCESS;
  }
  SerialCompleteRequest(Request, STATUS_CANCELLED, 0);
  return STATUS_CANCELLED;
}

void SerialCommError(WDFDPC Dpc) {
  PSERIAL_DEVICE_EXTENSION ext = SerialGetDeviceExtension(WdfDpcGetParentObject(Dpc));
  SerialFlushQueueAndRestart(ext->WriteQueue, &ext->CurrentWriteRequest);
  SerialFlushQueueAndRestart(ext->ReadQueue, &ext->CurrentReadRequest);
}
