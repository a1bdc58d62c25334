// Completions of the transmit path's and the interrupt pipe's transfers. Until those paths exist
// they only dispose of the bulk-out requests (the memory objects are their children) and drop the
// interrupt-pipe packets.
#include "serial/serial.h"

// NOT-BUILT: the transmit path's accounting of sent bytes.
void EvtRequestWriteCompletionRoutine(WDFREQUEST Request, WDFIOTARGET Target,
                                      PWDF_REQUEST_COMPLETION_PARAMS Params, WDFCONTEXT Context) {
  UNREFERENCED_PARAMETER(Target);
  UNREFERENCED_PARAMETER(Params);
  UNREFERENCED_PARAMETER(Context);
  WdfObjectDelete(Request);
}

// NOT-BUILT: the modem and line state of the interrupt packets.
void EvtUsbInterruptPipeReadComplete(WDFUSBPIPE Pipe, WDFMEMORY Buffer, size_t NumBytesTransferred,
                                     WDFCONTEXT Context) {
  UNREFERENCED_PARAMETER(Pipe);
  UNREFERENCED_PARAMETER(Buffer);
  UNREFERENCED_PARAMETER(NumBytesTransferred);
  UNREFERENCED_PARAMETER(Context);
}
