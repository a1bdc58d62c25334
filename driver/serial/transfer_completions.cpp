// Completions of the data-path transfers. This build only disposes of the bulk requests (the
// memory objects are their children) and ignores the interrupt-pipe packets.
#include "serial/serial.h"

void SerialBulkOutComplete(WDFREQUEST Request, WDFIOTARGET Target,
                           PWDF_REQUEST_COMPLETION_PARAMS Params, WDFCONTEXT Context) {
  UNREFERENCED_PARAMETER(Target);
  UNREFERENCED_PARAMETER(Params);
  UNREFERENCED_PARAMETER(Context);
  WdfObjectDelete(Request);
}

void SerialBulkInComplete(WDFREQUEST Request, WDFIOTARGET Target,
                          PWDF_REQUEST_COMPLETION_PARAMS Params, WDFCONTEXT Context) {
  UNREFERENCED_PARAMETER(Target);
  UNREFERENCED_PARAMETER(Params);
  static_cast<PSERIAL_DEVICE_EXTENSION>(Context)->BulkInPending = FALSE;
  WdfObjectDelete(Request);
}

void SerialInterruptPipeReadComplete(WDFUSBPIPE Pipe, WDFMEMORY Buffer, size_t NumBytesTransferred,
                                     WDFCONTEXT Context) {
  UNREFERENCED_PARAMETER(Pipe);
  UNREFERENCED_PARAMETER(Buffer);
  UNREFERENCED_PARAMETER(NumBytesTransferred);
  UNREFERENCED_PARAMETER(Context);
}
