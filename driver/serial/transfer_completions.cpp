// Completions of the data-path transfers. Until the data paths exist they only dispose of the
// bulk requests (the memory objects are their children) and drop the interrupt-pipe packets.
#include "serial/serial.h"

// NOT-BUILT: the receive path's storing of received bytes.
void EvtRequestReadCompletionRoutine(WDFREQUEST Request, WDFIOTARGET Target,
                                     PWDF_REQUEST_COMPLETION_PARAMS Params, WDFCONTEXT Context) {
  UNREFERENCED_PARAMETER(Target);
  UNREFERENCED_PARAMETER(Params);
  static_cast<PSERIAL_DEVICE_EXTENSION>(Context)->BulkInPending = FALSE;
  WdfObjectDelete(Request);
}
